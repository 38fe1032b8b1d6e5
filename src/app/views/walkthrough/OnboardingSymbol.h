#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kestrin {

// One bundled symbol, tinted and painted at the screen's pixel ratio, so the
// walkthrough's large step icons stay sharp on dense screens.
class OnboardingSymbol : public QWidget {
    Q_OBJECT
public:
    OnboardingSymbol(const QString& name, const QColor& color, int side, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    QColor color() const { return m_color; }
    void setSymbol(const QString& name, const QColor& color);

    QSize sizeHint() const override { return {m_side, m_side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QColor m_color;
    int m_side;
};

} // namespace kestrin
