#pragma once

#include <QString>

namespace kestrin {

// A tooltip that shows `text` exactly as written. Qt takes a tooltip that
// looks like markup for rich text, so text from the user, the model, a
// server or another program's entry ("call <b>Bob</b>") would come out bold
// or not at all; such text is escaped and marked as rich text instead.
QString plainToolTip(const QString& text);

} // namespace kestrin
