#pragma once

#include <QString>

namespace kestrin {

// A tooltip that shows `text` exactly as written. Qt takes a tooltip that
// looks like markup for rich text, so text from the user, the model, a
// server or another program's entry ("call <b>Bob</b>") would come out bold
// or not at all; such text is escaped and marked as rich text instead.
QString plainToolTip(const QString& text);

// A tooltip that shows `text` as written, escaped, with its line breaks and
// spaces kept, and always as rich text: Qt wraps only rich tooltips, so a
// long plain one would run off the screen.
QString wrappedPlainToolTip(const QString& text);

// Only so much of a user's text is ever laid out or measured: a row shows a
// few lines of it at most. Megabytes of it would hold the interface for
// seconds, and run past what text measuring can count, so that the text
// would be drawn beyond its room. The whole text stays where it is kept.
inline constexpr qsizetype kLaidOutTextLimit = 1000;
// The first kLaidOutTextLimit characters of `text` at most, never ending
// inside a character (surrogate pair).
QString laidOutPrefix(const QString& text);

} // namespace kestrin
