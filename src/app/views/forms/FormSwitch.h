#pragma once

#include <QAbstractButton>

namespace kestrin {

class PaperTransition;

// The forms' mini switch: a small capsule track with a round knob, filled in
// the form's accent while on. Its label is not drawn (the form shows a symbol
// or a word beside it) but is its accessible name. Space and Return toggle it.
class FormSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int trackWidth = 26;
    static constexpr int trackHeight = 15;

    explicit FormSwitch(const QString& accessibleName, QWidget* parent = nullptr);

    // Sets the state as the form's own doing: no `userToggled`.
    void setOn(bool on);
    void setAccent(const QColor& color);

    QSize sizeHint() const override;

signals:
    // The user flipped it (click, Space, Return).
    void userToggled(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void nextCheckState() override;

private:
    QColor m_accent;
    PaperTransition* m_knob;
};

} // namespace kestrin
