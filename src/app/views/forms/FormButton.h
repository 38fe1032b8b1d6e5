#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kestrin {

// The forms' small push buttons: "bordered" (paper fill, ruled outline, ink
// text) for Cancel, "prominent" (filled in the form's accent, white text)
// for Save and Add. Reached with Tab and pressed with Space or Return; a
// disabled button is drawn faint and takes no focus.
class FormButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { Bordered, Prominent };
    static constexpr int height = 22;
    static constexpr int horizontalPadding = 10;
    static constexpr qreal cornerRadius = 5;

    FormButton(const QString& text, Style style, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    void setTint(const QColor& color);
    QColor tint() const { return m_tint; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Style m_style;
    QColor m_tint;
};

} // namespace kestrin
