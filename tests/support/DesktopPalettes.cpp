/*
 * Builds two fixed palettes role by role; roles not set here keep QPalette's defaults.
 */
#include "support/DesktopPalettes.h"

#include <QColor>

namespace kestrin::test {

QPalette lightDesktopPalette()
{
    QPalette p;
    // setColor without a colour group sets active, inactive and disabled alike, so disabled text
    // looks the same as enabled text.
    p.setColor(QPalette::Window, QColor(0xF6, 0xF5, 0xF4));
    p.setColor(QPalette::WindowText, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF0, 0xF0, 0xF0));
    p.setColor(QPalette::Text, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Button, QColor(0xEE, 0xED, 0xEC));
    p.setColor(QPalette::ButtonText, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

QPalette darkDesktopPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    // Base is darker than Window here, while in the light palette it is lighter. AlternateBase
    // also moves the other way, lighter than Base instead of darker.
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    p.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    // The highlight pair is the same in both schemes.
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

} // namespace kestrin::test
