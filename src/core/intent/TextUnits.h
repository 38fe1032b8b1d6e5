#pragma once

#include <QString>

// Lengths and prefixes in user-perceived characters (grapheme clusters), so
// that a cut never splits an emoji or a letter from its accent.
namespace kestrin::text {

qsizetype characterCount(const QString& text);
QString prefixCharacters(const QString& text, qsizetype count);

} // namespace kestrin::text
