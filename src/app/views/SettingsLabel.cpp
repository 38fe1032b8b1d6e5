/*
 * Shows plain text in a tone and size derived from the parent widget's palette and font, or the
 * application's when there is no parent. `applyLook` does the work at construction, on a change of
 * tone, and when the palette or parent changes.
 */
#include "app/views/SettingsLabel.h"

#include "app/views/SettingsStyle.h"

#include <QApplication>
#include <QEvent>

namespace kestrin {

SettingsLabel::SettingsLabel(const QString& text, Tone tone, Style style, QWidget* parent)
    : QLabel(parent)
    , m_tone(tone)
    , m_style(style)
{
    // Text that looks like markup is shown as written instead of being rendered.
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
    // `setPalette` and `setFont` in `applyLook` raise change events themselves; `m_applying` keeps
    // those from calling it again without end.
    if (!m_applying && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange))
        applyLook();
}

void SettingsLabel::applyLook()
{
    // The colours come from the surroundings, not from this label's own
    // palette, which holds the colour set last.
    const QPalette base = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    QColor color;
    using settingsstyle::Tint;
    switch (m_tone) {
    case Tone::primary: color = base.color(QPalette::WindowText); break;
    case Tone::secondary: color = settingsstyle::secondaryText(base); break;
    case Tone::tertiary: color = settingsstyle::tertiaryText(base); break;
    case Tone::green: color = settingsstyle::tint(Tint::green, base); break;
    case Tone::red: color = settingsstyle::tint(Tint::red, base); break;
    case Tone::orange: color = settingsstyle::tint(Tint::orange, base); break;
    case Tone::blue: color = settingsstyle::tint(Tint::blue, base); break;
    }
    m_applying = true;
    QPalette own = palette();
    if (own.color(QPalette::WindowText) != color || own.color(QPalette::Text) != color) {
        own.setColor(QPalette::WindowText, color);
        own.setColor(QPalette::Text, color);
        setPalette(own);
    }
    // Scaling starts from the parent's font, not this label's, so repeated calls do not shrink it:
    // 10 points at 0.85 stays 8.5 and does not go on to about 7.2.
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
