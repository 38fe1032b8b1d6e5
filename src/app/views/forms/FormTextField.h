#pragma once

#include <QLineEdit>

namespace kestrin {

// The forms' single-line title field: a rounded, ruled field on the paper in
// the item title font. What Return and Escape do is the form's.
class FormTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit FormTextField(const QString& placeholder, QWidget* parent = nullptr);

    void setFocusColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyScheme();

    QColor m_focusColor;
    int m_appliedScheme = -1;
};

} // namespace kestrin
