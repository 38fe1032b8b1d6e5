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

} // namespace kestrin
