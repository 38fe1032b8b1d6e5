#pragma once

#include <QString>

class QWidget;

namespace kestrin::test {

// <build>/screens, made on first use: where view tests leave pictures of what
// they drew, so that a person can look at them.
QString screensDir();

// Renders the widget as it stands at device pixel ratios 1 and 2 into
// <name>@1x.png and <name>@2x.png under screensDir(); returns false when a
// file could not be written.
bool saveScreenshots(QWidget& widget, const QString& name);

} // namespace kestrin::test
