/*
 * Turns a tone and a text style into the palette and font that a label carries. The constructor, a
 * new tone, and palette or parent changes all lead to applyLook(), which reads the parent's
 * palette and font, or the application's when there is no parent, and writes to the label only
 * what differs. The m_applying flag links applyLook() and changeEvent(), so that the label's own
 * writes do not start another round.
 */
#include "app/views/settings/SettingsLabel.h"

#include "app/views/settings/SettingsStyle.h"

#include <QApplication>
#include <QEvent>

namespace kestrin {

SettingsLabel::SettingsLabel(const QString& text, Tone tone, Style style, QWidget* parent)
    : QLabel(parent)
    , m_tone(tone)
    , m_style(style)
{
    // Set before the text: QLabel starts with Qt::AutoText and would look for markup in it.
    setTextFormat(Qt::PlainText);
    setText(text);
    applyLook();
}

void SettingsLabel::setTone(Tone tone)
{
    if (m_tone == tone)
        return;
    m_tone = tone;
    applyLook();
}

void SettingsLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // setPalette() in applyLook() sends a PaletteChange back here before it returns; without the
    // flag that would call applyLook() again from inside itself.
    if (!m_applying && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange))
        applyLook();
}

QColor SettingsLabel::toneColor(Tone tone, const QPalette& palette)
{
    using settingsstyle::Tint;
    switch (tone) {
    case Tone::primary: return palette.color(QPalette::WindowText);
    case Tone::secondary: return settingsstyle::secondaryText(palette);
    case Tone::tertiary: return settingsstyle::tertiaryText(palette);
    case Tone::green: return settingsstyle::tint(Tint::green, palette);
    case Tone::red: return settingsstyle::tint(Tint::red, palette);
    case Tone::orange: return settingsstyle::tint(Tint::orange, palette);
    case Tone::blue: return settingsstyle::tint(Tint::blue, palette);
    }
    // For a value outside the enum. The switch has no default, so a compiler can point out a tone
    // that lacks a case.
    return palette.color(QPalette::WindowText);
}

void SettingsLabel::applyLook()
{
    // The colours come from the surroundings, not from this label's own
    // palette, which holds the colour set last.
    const QPalette base = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor color = toneColor(m_tone, base);
    m_applying = true;
    QPalette own = palette();
    if (own.color(QPalette::WindowText) != color || own.color(QPalette::Text) != color) {
        own.setColor(QPalette::WindowText, color);
        own.setColor(QPalette::Text, color);
        setPalette(own);
    }
    const QFont body = parentWidget() ? parentWidget()->font() : QApplication::font();
    QFont wanted = body;
    switch (m_style) {
    case Style::body: break;
    case Style::callout: wanted = settingsstyle::calloutFont(body); break;
    case Style::caption: wanted = settingsstyle::captionFont(body); break;
    case Style::caption2: wanted = settingsstyle::caption2Font(body); break;
    }
    if (font() != wanted)
        setFont(wanted);
    m_applying = false;
}

} // namespace kestrin
