/*
 * Defines two log categories and writes one-line messages to standard output. printLine passes its
 * text through escapeControls first, so the only raw line feed it writes is the one it adds
 * itself.
 */
#include "foundation/Logging.h"

#include <cstdio>

// With QtInfoMsg as the threshold, debug messages stay off until a logging rule enables them.
Q_LOGGING_CATEGORY(lcPipeline, "app.kestrin.Kestrin.pipeline", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIntent, "app.kestrin.Kestrin.intent", QtInfoMsg)

namespace kestrin {

QString escapeControls(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n': out += QLatin1String("\\n"); continue;
        case u'\r': out += QLatin1String("\\r"); continue;
        case u'\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        // Zero padding keeps the width fixed: U+0007 becomes \x07, not \x7.
        if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            // C1 controls (a lone U+009B starts a terminal sequence too) and
            // the Unicode line and paragraph separators.
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void printLine(const QString& line)
{
    const QByteArray bytes = escapeControls(line).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Standard output may be buffered when it is not a terminal; flushing makes the line appear at
    // once.
    std::fflush(stdout);
}

} // namespace kestrin
