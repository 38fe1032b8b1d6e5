/*
 * Offers a fixed list of repeat words through a self-painted button that opens a menu of checkable
 * entries. A click or one of the handled keys leads to openMenu, which brings ticks and colours up
 * to date before showing the menu; the chosen entry's action then calls setSelection. After
 * construction the selection changes only there, and ticks, accessible text and geometry are
 * refreshed before selectionChanged goes out, so a listener finds the control already consistent.
 */
#include "app/views/forms/RecurrencePicker.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QActionGroup>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace kestrin {

namespace {
constexpr int kIconSize = 11;
constexpr int kChevronSize = 8;
constexpr int kSpacing = 4;
constexpr int kPadding = 5;
} // namespace

// The list is built at the first call and then shared, so the returned reference stays valid. The
// value for "None" is a null text, which Qt compares as equal to the empty selection, so it is
// found without a case of its own.
const QList<QPair<QString, QString>>& RecurrencePicker::options()
{
    static const QList<QPair<QString, QString>> list{
        {QString(), QStringLiteral("None")},
        {QStringLiteral("daily"), QStringLiteral("Daily")},
        {QStringLiteral("weekly"), QStringLiteral("Weekly")},
        {QStringLiteral("weekdays"), QStringLiteral("Weekdays")},
        {QStringLiteral("monthly"), QStringLiteral("Monthly")},
    };
    return list;
}

RecurrencePicker::RecurrencePicker(QWidget* parent)
    : QAbstractButton(parent)
    , m_selection(QStringLiteral(""))
    , m_menu(new QMenu(this))
{
    setAccessibleName(QStringLiteral("Repeat"));
    setToolTip(QStringLiteral("Repeat"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(PaperTheme::caption2());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* group = new QActionGroup(m_menu);
    group->setExclusive(true);
    for (const auto& [value, label] : options()) {
        QAction* action = m_menu->addAction(label);
        action->setCheckable(true);
        action->setData(value);
        group->addAction(action);
        // The lambda holds its own copy of the value, as it runs long after the loop variable is
        // gone. It hangs on triggered, which setChecked does not send, so refreshMenu cannot lead
        // back into setSelection.
        connect(action, &QAction::triggered, this, [this, value = value] { setSelection(value); });
    }
    refreshMenu();
    connect(this, &QAbstractButton::clicked, this, &RecurrencePicker::openMenu);
}

void RecurrencePicker::setSelection(const QString& selection)
{
    // Never a null text: "none" is the empty word, as the forms hand it on.
    const QString value = selection.isNull() ? QStringLiteral("") : selection;
    // Choosing the entry that is already ticked ends here, so listeners hear of real changes only.
    if (m_selection == value && !m_selection.isNull())
        return;
    m_selection = value;
    refreshMenu();
    setAccessibleDescription(currentLabel());
    updateGeometry();
    update();
    emit selectionChanged(m_selection);
}

QString RecurrencePicker::currentLabel() const
{
    for (const auto& [value, label] : options()) {
        if (value == m_selection)
            return label;
    }
    return {};
}

void RecurrencePicker::refreshMenu()
{
    for (QAction* action : m_menu->actions())
        action->setChecked(action->data().toString() == m_selection);
}

void RecurrencePicker::styleMenu()
{
    // The menu is a window of its own: it takes the paper colours from here.
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    QPalette pal = m_menu->palette();
    pal.setColor(QPalette::Window, PaperTheme::cardBackground(scheme));
    pal.setColor(QPalette::Base, PaperTheme::cardBackground(scheme));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(role, PaperTheme::ink(scheme));
    pal.setColor(QPalette::Highlight, PaperTheme::eventAccent(scheme));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    m_menu->setPalette(pal);
    m_menu->setFont(PaperTheme::detail());
}

void RecurrencePicker::openMenu()
{
    refreshMenu();
    styleMenu();
    QAction* current = nullptr;
    for (QAction* action : m_menu->actions()) {
        if (action->isChecked())
            current = action;
    }
    // The keyboard highlight starts on the ticked entry; an unlisted selection ticks none, and the
    // menu opens without one.
    if (current)
        m_menu->setActiveAction(current);
    // popup returns at once; the choice arrives later through the action's signal.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

void RecurrencePicker::keyPressEvent(QKeyEvent* event)
{
    // These keys go through click, so they take the same route as the mouse and do nothing while
    // the button is disabled. Space is left to the base class.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        click();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

QSize RecurrencePicker::sizeHint() const
{
    // Wide enough for the longest label, so the control does not jump.
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const auto& option : options())
        widest = std::max(widest, metrics.horizontalAdvance(option.second));
    widest = std::max(widest, metrics.horizontalAdvance(m_selection));
    // The fixed parts add up to 37 (11 + 4 + 5 + 4 + 8 + 5), so a widest text of 50.3 gives 87.3,
    // rounded up to 88.
    const int width = int(std::ceil(kIconSize + kSpacing + kPadding + widest + kSpacing + kChevronSize + kPadding));
    return {width, 18};
}

void RecurrencePicker::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = PaperTheme::faded(PaperTheme::inkSecondary(scheme), opacity);
    const qreal midY = height() / 2.0;

    SymbolIcon::paint(p, QStringLiteral("repeat"), secondary, QRectF(0, midY - kIconSize / 2.0, kIconSize, kIconSize));

    // The frame starts at 15, past the repeat mark. Its inset of 0.75 leaves room for half of the
    // 1.2 wide focus pen (0.6), which the widget's edge would otherwise clip.
    const QRectF menuRect(kIconSize + kSpacing, 0.75, width() - kIconSize - kSpacing - 0.75, height() - 1.5);
    p.setPen(QPen(PaperTheme::faded(hasFocus() ? PaperTheme::eventAccent(scheme) : PaperTheme::border(scheme), opacity),
                  hasFocus() ? 1.2 : 0.5));
    p.setBrush(PaperTheme::faded(PaperTheme::background(scheme), opacity));
    p.drawRoundedRect(menuRect, 4, 4);

    p.setFont(font());
    p.setPen(PaperTheme::faded(PaperTheme::ink(scheme), opacity));
    const QRectF textRect = menuRect.adjusted(kPadding, 0, -(kPadding + kChevronSize + kSpacing), 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, currentLabel());
    SymbolIcon::paint(p, QStringLiteral("chevron.down"), secondary,
                      QRectF(menuRect.right() - kPadding - kChevronSize, midY - kChevronSize / 2.0, kChevronSize, kChevronSize));
}

} // namespace kestrin
