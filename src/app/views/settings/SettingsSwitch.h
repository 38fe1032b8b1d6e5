#pragma once

#include <QAbstractButton>

namespace kestrin {

// A labelled on/off switch of the settings window: the label at the leading
// edge, the switch at the trailing edge; a click anywhere on the row turns
// it. clicked(bool) comes only from the user; setChecked() from code turns
// it silently as far as clicked() is concerned.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int trackWidth = 34;
    static constexpr int trackHeight = 20;

    explicit SettingsSwitch(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace kestrin
