#pragma once

#include "app/views/paper/PaperTheme.h"

class QBrush;
class QPainter;
class QRect;

namespace kestrin {

// The overlay panel's paper: the background inside the rounded outline,
// the header's own shade under the header, and outside the outline either
// nothing (where a compositor shows the desktop) or the window's brush.
namespace PanelPaper {

void paint(QPainter& painter, const QRect& box, const QRect& dirty, const QRect& header, ColorScheme scheme,
           bool seeThrough, const QBrush& outside);

} // namespace PanelPaper

} // namespace kestrin
