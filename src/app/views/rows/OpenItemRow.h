#pragma once

#include "app/model/HLVItemDisplay.h"
#include "app/views/paper/PaperTheme.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace kestrin {

class AttendeeLabel;
class PaperTransition;
class RowActionButton;

// The shared layout of the rows of open items (events, reminders, todos):
// leading marks, the title (one line, up to three while the pointer is over
// the row or one of its controls was reached with the keyboard), the relative time and date texts
// at the trailing end, the attendee line under it, and the edit and delete
// actions between the title and those texts while hovering. The row only
// shows its item: what edit and delete do is decided by whoever listens to
// its signals.
class OpenItemRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int verticalPadding = 3;
    static constexpr int spacing = 8;
    static constexpr int minimumSpacer = 4;
    static constexpr int relativeSpacing = 4;
    static constexpr int collapsedTitleLines = 1;
    static constexpr int expandedTitleLines = 3;
    // The title growing to its hover lines or back.
    static constexpr int titleLineChangeMs = 150;
    static constexpr int actionsSpacing = 2;
    static constexpr int actionsPadding = 2;
    static constexpr qreal pastOpacity = 0.55;

    ~OpenItemRow() override;

    const HLVItemDisplay& item() const { return m_item; }
    void setItem(const HLVItemDisplay& item);
    QDateTime now() const { return m_now; }
    void setNow(const QDateTime& now);

    // Pointer over the row or one of its controls reached with the keyboard
    // (the state; the actions fade in within 0.15 s).
    bool isHovering() const { return m_hovering; }
    // Whether the hover actions are offered now (hovering and allowed).
    bool actionsShown() const;
    RowActionButton* editButton() const { return m_edit; }
    RowActionButton* deleteButton() const { return m_delete; }
    // None when the item has no attendee (or an empty one).
    AttendeeLabel* attendeeLabel() const { return m_attendee; }

    // What is drawn, for tests and accessibility: the title's lines after
    // elision, the relative texts, the symbols before the title ("" for the
    // accent bar) and the opacity of the whole row.
    QStringList visibleTitleLines() const;
    QStringList relativeTexts() const;
    // Where the relative texts are drawn at the current width (empty without
    // any), and where the title's lines end at most.
    QRectF relativeTextsRect() const;
    qreal titleRight() const;
    virtual QStringList leadingSymbols() const;
    // The opacity the row's state asks for (the drawn value may still be on
    // its way there).
    virtual qreal rowOpacity() const;
    virtual QColor titleColor() const;
    virtual QColor relativeTextColor() const;
    virtual bool isTitleStruck() const { return false; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The most title lines the row takes now while hovered: three, or fewer
    // where the list showing it ends sooner, so that no line of it is cut
    // off at the list's edge.
    int expandedLineLimit() const { return m_expandedLines; }

signals:
    void editRequested(const QString& id);
    void deleteRequested(const QString& id);

protected:
    // One mark before the title: a symbol, the accent bar (empty symbol), or
    // a child widget placed in its square.
    struct LeadingMark {
        QString symbol;
        QColor color;
        qreal size = 0;             // square symbols; the accent bar has its own size
        qreal opacity = 1.0;
        QWidget* widget = nullptr;  // placed, not painted
    };

    OpenItemRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent);

    virtual QList<LeadingMark> leadingMarks(ColorScheme scheme) const = 0;
    // Whether the hover actions may show at all (a completing todo hides them).
    virtual bool actionsAllowed() const { return true; }
    // The opacity drawn now.
    virtual qreal drawnOpacity() const { return rowOpacity(); }
    // Called when the item or now changed; subclasses refresh their looks.
    virtual void itemChanged() {}

    ColorScheme scheme() const;
    // Re-reads hover, actions and opacity after a state change. Every
    // subclass calls it once its own child controls exist.
    void refreshState();
    void relayout();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Layout;
    const Layout& layoutFor(int width) const;
    std::unique_ptr<Layout> computeLayout(int width) const;
    void placeChildren();
    void buildActions();
    void refreshAccessibleName();
    // How many title lines fit between the row's top and the bottom of the
    // scrolled list it is in, up to the hover limit.
    int titleLinesThatFit() const;

    // The relative texts and the dimming read the stored day and time, which
    // is slow next to painting: worked out once per item and now.
    void refreshRelative();

    HLVItemDisplay m_item;
    QDateTime m_now;
    QString m_timeText;
    QString m_dateText;
    bool m_pastToday = false;
    mutable QHash<int, int> m_heights; // width * 2 + expanded -> height
    bool m_pointerInside = false;
    // The focus inside the row came from the keyboard (Tab, Backtab).
    bool m_keyboardFocus = false;
    bool m_hovering = false;
    int m_expandedLines = expandedTitleLines;
    QWidget* m_actions = nullptr;
    RowActionButton* m_edit = nullptr;
    RowActionButton* m_delete = nullptr;
    AttendeeLabel* m_attendee = nullptr;
    PaperTransition* m_hoverFade = nullptr;
    mutable std::unique_ptr<Layout> m_layout;
    // While painting: the scheme, read once (finding it walks up the
    // widget tree, and a paint asks for it several times).
    std::optional<ColorScheme> m_paintScheme;
};

} // namespace kestrin
