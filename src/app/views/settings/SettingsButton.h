#pragma once

#include "app/views/settings/SettingsLabel.h"

#include <QAbstractButton>

namespace kestrin {

// The buttons of the settings window, drawn in the window's palette:
//  - bordered: a quiet filled button ("Grant Access", "Download", "Retry");
//  - prominent: filled with the accent ("Download" of an update);
//  - plain: text (and symbol) only, in a tone ("Delete" in red, "Show in
//    Files" in blue, the gear of a permission row).
class SettingsButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { bordered, prominent, plain };
    using Tone = SettingsLabel::Tone;
    using Style = SettingsLabel::Style;

    SettingsButton(const QString& text, Kind kind, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    void setTone(Tone tone);
    void setTextStyle(Style style);
    Kind kind() const { return m_kind; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont textFont() const;
    QColor foreground() const;

    Kind m_kind;
    QString m_symbol;
    Tone m_tone = Tone::primary;
    Style m_style = Style::caption;
    bool m_hovered = false;
};

} // namespace kestrin
