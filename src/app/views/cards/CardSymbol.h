#pragma once

#include "app/views/paper/PaperTheme.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace kestrin {

// One of our symbols on a card, tinted at paint time in a paper colour of
// the scheme it is drawn in; a fixed square of `size` logical pixels.
class CardSymbol : public QWidget {
    Q_OBJECT
public:
    using Color = std::function<QColor(ColorScheme)>;

    CardSymbol(const QString& name, int size, Color color, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    // The tint as drawn now (the opacity of dimmed ancestors included).
    QColor currentColor() const;

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_size;
    Color m_color;
};

} // namespace kestrin
