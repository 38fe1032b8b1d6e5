#pragma once

#include "app/views/paper/PaperTheme.h"

#include <QAbstractButton>
#include <QFont>
#include <QString>

#include <functional>

namespace kestrin {

// The cards' small text buttons. A capsule: an optional symbol and a word in
// the tint, on the tint at a low opacity ("Edit", "Discard", "Open
// Settings"). Bordered: a word on the card paper inside a ruled rounded
// outline ("Dismiss"). Reached with Tab and pressed with Space or Return;
// drawn at the opacity of its dimmed ancestors.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    using Color = std::function<QColor(ColorScheme)>;
    enum class Look { Capsule, Bordered };

    struct Style {
        Look look = Look::Capsule;
        QString icon;                 // none when empty
        QFont font;
        Color tint;                   // fill (capsule) and, unless `textColor`, text and symbol
        Color textColor;              // optional
        qreal backgroundOpacity = 0.1;
        int horizontalPadding = 8;
        int verticalPadding = 4;
    };

    CapsuleButton(const QString& text, Style style, QWidget* parent = nullptr);

    QString icon() const { return m_style.icon; }
    QColor textColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int iconSize() const;

    Style m_style;
    // Focus that came from the keyboard shows a ring; focus a window hands
    // its first control when it opens does not.
    bool m_keyboardFocus = false;
};

} // namespace kestrin
