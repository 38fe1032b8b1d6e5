#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>

namespace kestrin {

class PaperTransition;

// The clickable heading of the just-added section: a chevron, the intent
// mark, "JUST ADDED", while folded "— " and the command's title, and at the
// trailing end how long ago the command came. A click asks its owner to
// fold or unfold.
class JustAddedHeader : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int topPadding = 10; // 6 and a further 4
    static constexpr int bottomPadding = 6;
    static constexpr int spacing = 4;
    static constexpr int chevronWidth = 10;
    static constexpr int chevronSize = 9;
    static constexpr int markSize = 11;
    static constexpr qreal cornerRadius = 4;

    explicit JustAddedHeader(QWidget* parent = nullptr);

    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    // The command's title, shown after "— " while folded.
    void setTitle(const std::optional<QString>& title);
    std::optional<QString> shownTitle() const;
    QString timeText() const { return m_timeText; }
    void setTimeText(const QString& text);
    QString chevronSymbol() const;
    bool isHovering() const { return m_hovering; }

    static QFont titleFont();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_collapsed = false;
    std::optional<QString> m_title;
    QString m_timeText;
    bool m_hovering = false;
    PaperTransition* m_hover;
};

} // namespace kestrin
