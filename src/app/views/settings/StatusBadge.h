#pragma once

#include "app/views/settings/SettingsLabel.h"

#include <QString>
#include <QWidget>

namespace kestrin {

// A status word with an optional symbol before it, both in one tone, in the
// caption style: "Granted" with a green check, "Denied" with a red cross,
// "Not requested" alone in the secondary tone.
class StatusBadge : public QWidget {
    Q_OBJECT
public:
    using Tone = SettingsLabel::Tone;

    explicit StatusBadge(QWidget* parent = nullptr);

    // An empty symbol shows the text alone.
    void set(const QString& text, const QString& symbol, Tone tone);
    QString text() const { return m_text; }
    QString symbol() const { return m_symbol; }
    Tone tone() const { return m_tone; }
    QColor color() const;
    // The caption style unless set otherwise.
    void setTextStyle(SettingsLabel::Style style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont textFont() const;
    int symbolSide() const;

    QString m_text;
    QString m_symbol;
    Tone m_tone = Tone::secondary;
    SettingsLabel::Style m_style = SettingsLabel::Style::caption;
};

} // namespace kestrin
