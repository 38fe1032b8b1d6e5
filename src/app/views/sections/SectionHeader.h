#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kestrin {

// The fixed heading of a section: a symbol in the section's colour and the
// title in upper case. As wide as its content; ignores the pointer.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int topPadding = 4;
    static constexpr int spacing = 4;
    static constexpr int iconSize = 11;

    SectionHeader(const QString& title, const QString& icon, const QColor& color, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    QColor color() const { return m_color; }
    // The title as drawn.
    QString displayedTitle() const { return m_title.toUpper(); }

    // The title font: the theme's section font with its tracking.
    static QFont titleFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_icon;
    QColor m_color;
};

} // namespace kestrin
