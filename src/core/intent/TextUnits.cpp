/*
 * Both functions step a grapheme boundary finder forward from the start of the text until it
 * reports -1 or enough characters have passed.
 */
#include "core/intent/TextUnits.h"

#include <QTextBoundaryFinder>

namespace kestrin::text {

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString prefixCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count) // never more characters than code units
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        // With "e", a combining accent and "x", a count of 1 stops at boundary 2, keeping the
        // accent.
        end = next;
    }
    return text.left(end);
}

} // namespace kestrin::text
