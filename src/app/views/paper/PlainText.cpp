#include "app/views/paper/PlainText.h"

#include <QTextDocument>

namespace kestrin {

QString plainToolTip(const QString& text)
{
    // Text Qt would show as it is stays untouched, so that it wraps as
    // every other tooltip does.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString wrappedPlainToolTip(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

QString laidOutPrefix(const QString& text)
{
    if (text.size() <= kLaidOutTextLimit)
        return text;
    qsizetype end = kLaidOutTextLimit;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

} // namespace kestrin
