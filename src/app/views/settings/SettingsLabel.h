#pragma once

#include <QLabel>

namespace kestrin {

// A label of the settings window in one of its tones and text styles. The
// tone's colour is worked out from the surrounding palette and follows it
// when the desktop switches between light and dark. Plain text only: the
// text never passes through the rich-text reader.
class SettingsLabel : public QLabel {
    Q_OBJECT
public:
    enum class Tone { primary, secondary, tertiary, green, red, orange, blue };
    enum class Style { body, callout, caption, caption2 };

    explicit SettingsLabel(const QString& text = {}, Tone tone = Tone::primary, Style style = Style::body,
                           QWidget* parent = nullptr);

    // A tone's colour in a palette; the settings buttons and badges share it.
    static QColor toneColor(Tone tone, const QPalette& palette);

    Tone tone() const { return m_tone; }
    void setTone(Tone tone);
    Style textStyle() const { return m_style; }
    // The colour the text is drawn in now.
    QColor textColor() const { return palette().color(QPalette::WindowText); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyLook();

    Tone m_tone;
    Style m_style;
    bool m_applying = false;
};

} // namespace kestrin
