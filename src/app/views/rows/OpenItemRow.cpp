/*
 * Lays out and paints one open item as a single widget, and offers edit and delete while it is
 * hovered or reached by keyboard. setItem and setNow store new input, refreshRelative turns it
 * into texts, and relayout drops the cached geometry. Pointer, focus and enable events end in
 * refreshState, which settles the hover state, line limit, fade and opacity. Painting and child
 * placement read one Layout, built by computeLayout for a width and hover state; heightForWidth
 * keeps its own cache of heights. A subclass constructor must call refreshState, since paintEvent
 * uses the buttons made there.
 */
#include "app/views/rows/OpenItemRow.h"
#include "app/views/paper/PlainText.h"

#include "app/views/paper/RowActionButton.h"
#include "app/views/paper/SymbolIcon.h"
#include "app/views/rows/AttendeeLabel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QScopeGuard>
#include <QPainterPath>
#include <QStaticText>
#include <QTextLayout>

#include <cmath>

namespace kestrin {

namespace {

// Enough for any title a person wrote; a stored one may be any length.
constexpr qsizetype kMaxTooltipTitle = 2000;

constexpr int kActionsWidth = 2 * RowActionButton::side + OpenItemRow::actionsSpacing + 2 * OpenItemRow::actionsPadding;

// The opaque paper behind the actions hides whatever of the title runs
// under them while they fade in; it fades with them, but not with the row's
// dimming: on a past row the paper is as solid as on any other.
class RowActionsBar : public QWidget {
public:
    explicit RowActionsBar(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(kActionsWidth, RowActionButton::side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal opacity = PaperTheme::ownOpacity(this);
        if (opacity <= 0)
            return;
        QPainter p(this);
        p.setOpacity(opacity);
        p.fillRect(rect(), PaperTheme::background(PaperTheme::colorScheme(this)));
    }
};

// QTextLayout breaks at LineSeparator, not at a newline. The pair is replaced first, so "a\r\nb"
// gives one break; handling the single characters first would give two.
QString displayTitle(const QString& title)
{
    QString text = title;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\n', QChar::LineSeparator);
    text.replace(u'\r', QChar::LineSeparator);
    return text;
}

// The last line is elided from all the text that is left, which may span further lines; as spaces,
// their breaks stay on the one line drawn.
QString flattened(QString text)
{
    text.replace(QChar::LineSeparator, u' ');
    return text;
}

// A wrapped line's text still carries the space or separator it broke at. Measured with it, a line
// that fits could count as too wide and be elided for nothing.
QString trimmedLine(QString text)
{
    while (!text.isEmpty() && (text.back() == QChar::LineSeparator || text.back().isSpace()))
        text.chop(1);
    return text;
}

} // namespace

// The geometry for one width and one hover state, in row coordinates. relayout throws it away
// whole, so no field is ever updated on its own after computeLayout; only the shaped texts are
// filled in later.
struct OpenItemRow::Layout {
    int width = -1;
    bool expanded = false;
    QList<QRectF> marks;
    QStringList titleLines;
    // Some of the title is not shown (elided or beyond the last line).
    bool titleCut = false;
    // One baseline for each entry of titleLines, in the same order.
    QList<qreal> titleBaselines;
    qreal titleX = 0;
    qreal titleWidth = 0;
    qreal titleLineHeight = 0;
    QString timeText;
    QString dateText;
    QRectF timeRect;
    QRectF dateRect;
    QRectF lineRect;
    // Worked out when not hovering too, so the bar already has its place when the fade starts and
    // keeps one while it fades out.
    QRect actionsRect;
    QRect attendeeRect;
    int height = 0;
    // The texts shaped once for this layout: shaping them again on every
    // repaint was most of the cost of painting a row.
    mutable QList<QStaticText> titleTexts;
    mutable QStaticText timeStatic;
    mutable QStaticText dateStatic;
    // Set by the first paint. A new Layout starts unshaped, so the shaped texts cannot outlive the
    // strings they came from.
    mutable bool shaped = false;
};

namespace {

// QStaticText guesses the format by default, and a title holding something like "<b>" would be
// drawn as rich text.
QStaticText plainStatic(const QString& text)
{
    QStaticText shaped(text);
    shaped.setTextFormat(Qt::PlainText);
    return shaped;
}

} // namespace

// Stops short of refreshState: that calls virtual methods, which cannot reach the subclass while
// its base is still being constructed.
OpenItemRow::OpenItemRow(const HLVItemDisplay& item, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_now(now)
{
    refreshRelative();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_Hover, false);
    setMouseTracking(false);
    if (m_item.attendee && !m_item.attendee->isEmpty())
        m_attendee = new AttendeeLabel(*m_item.attendee, this);

    repaintOnSchemeChange(this);
    refreshAccessibleName();
}

// Defined here because deleting the unique_ptr's Layout needs the complete type, which the header
// only declares.
OpenItemRow::~OpenItemRow() = default;

// Runs once, from the first refreshState.
void OpenItemRow::buildActions()
{
    // Made after the subclass's own controls: the keyboard's Tab order
    // follows the order of creation, and survives moving the row into a list.
    const ColorScheme s = PaperTheme::colorScheme(this);
    m_actions = new RowActionsBar(this);
    m_edit = new RowActionButton(QStringLiteral("pencil"), PaperTheme::inkSecondary(s), PaperTheme::ink(s), m_actions);
    m_edit->setAccessibleName(tr("Edit"));
    m_delete = new RowActionButton(QStringLiteral("trash"), PaperTheme::cancelAccent(s), PaperTheme::cancelAccent(s), m_actions);
    m_delete->setAccessibleName(tr("Delete"));
    m_edit->move(actionsPadding, 0);
    m_delete->move(actionsPadding + RowActionButton::side + actionsSpacing, 0);
    // The row sees its buttons' focus changes only through this filter; without it, tabbing to
    // Edit would not bring the actions out.
    m_edit->installEventFilter(this);
    m_delete->installEventFilter(this);
    // The id is read at the moment of the click, so a row given another item by setItem reports
    // the new one.
    connect(m_edit, &QAbstractButton::clicked, this, [this] { emit editRequested(m_item.id); });
    connect(m_delete, &QAbstractButton::clicked, this, [this] { emit deleteRequested(m_item.id); });

    // Fading out, the buttons stay clickable until the value reaches 0; then the bar and its
    // children let the mouse through to the row.
    m_hoverFade = new PaperTransition(this, 150);
    connect(m_hoverFade, &PaperTransition::valueChanged, this, [this](qreal v) {
        PaperTheme::setOpacity(m_actions, v);
        m_actions->setAttribute(Qt::WA_TransparentForMouseEvents, v <= 0 && !m_hovering);
    });
    PaperTheme::setOpacity(m_actions, 0);
    m_actions->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

// The order matters: the relative texts come first because the accessible description reads them,
// and the attendee label is settled before relayout because its height is part of the row's.
void OpenItemRow::setItem(const HLVItemDisplay& item)
{
    if (item == m_item)
        return;
    m_item = item;
    refreshRelative();
    const bool wantsAttendee = m_item.attendee && !m_item.attendee->isEmpty();
    if (wantsAttendee && !m_attendee) {
        m_attendee = new AttendeeLabel(*m_item.attendee, this);
        // A child made after its parent is on screen stays hidden until it is shown explicitly.
        m_attendee->show();
    } else if (wantsAttendee) {
        m_attendee->setName(*m_item.attendee);
    } else if (m_attendee) {
        delete m_attendee;
        // The layout code and attendeeLabel() take a null pointer to mean no attendee line.
        m_attendee = nullptr;
    }
    itemChanged();
    refreshAccessibleName();
    refreshState();
    // refreshState lays out again only when hovering changes, so new texts need this call of their
    // own.
    relayout();
}

void OpenItemRow::setNow(const QDateTime& now)
{
    if (now == m_now)
        return;
    m_now = now;
    refreshRelative();
    itemChanged();
    refreshState();
    relayout();
}

bool OpenItemRow::actionsShown() const
{
    return m_hovering && actionsAllowed();
}

QStringList OpenItemRow::visibleTitleLines() const
{
    return layoutFor(width()).titleLines;
}

// Must run after each change of m_item or m_now and before anything is laid out. A missing time or
// date becomes an empty string, which takes no room and is not drawn.
void OpenItemRow::refreshRelative()
{
    m_timeText = m_item.relativeTime(m_now).value_or(QString());
    m_dateText = m_item.relativeDate(m_now).value_or(QString());
    m_pastToday = m_item.isPastToday(m_now);
}

QStringList OpenItemRow::relativeTexts() const
{
    QStringList texts;
    if (!m_timeText.isEmpty())
        texts << m_timeText;
    if (!m_dateText.isEmpty())
        texts << m_dateText;
    return texts;
}

// With only one of the two texts the other rectangle is null, and united() then returns the one
// that exists.
QRectF OpenItemRow::relativeTextsRect() const
{
    const Layout& l = layoutFor(width());
    return l.timeRect.united(l.dateRect);
}

qreal OpenItemRow::titleRight() const
{
    const Layout& l = layoutFor(width());
    return l.titleX + l.titleWidth;
}

QStringList OpenItemRow::leadingSymbols() const
{
    QStringList symbols;
    for (const LeadingMark& mark : leadingMarks(scheme()))
        symbols << mark.symbol;
    return symbols;
}

qreal OpenItemRow::rowOpacity() const
{
    return m_pastToday ? pastOpacity : 1.0;
}

QColor OpenItemRow::titleColor() const
{
    return PaperTheme::ink(scheme());
}

QColor OpenItemRow::relativeTextColor() const
{
    return PaperTheme::inkSecondary(scheme());
}

ColorScheme OpenItemRow::scheme() const
{
    return m_paintScheme ? *m_paintScheme : PaperTheme::colorScheme(this);
}

// The single place where hover is decided; the event handlers only set their flags and call it. It
// may be called at any time, since the layout is redone only when the hover state really changes.
void OpenItemRow::refreshState()
{
    if (!m_actions)
        buildActions();
    // Focus counts only when the keyboard brought it to one of the row's
    // controls: focus a window hands its first control, or that returns to
    // the row after its form closes, would keep the actions out after the
    // pointer has left.
    const QWidget* focus = QApplication::focusWidget();
    const bool focusInside = m_keyboardFocus && focus && focus != this && isAncestorOf(focus);
    const bool hovering = m_pointerInside || focusInside;
    const bool allowed = actionsAllowed();
    m_edit->setEnabled(allowed);
    m_delete->setEnabled(allowed);
    if (hovering != m_hovering) {
        m_hovering = hovering;
        // Measured once as hovering starts and then kept, so the limit does not shift while the
        // row grows. It has to be set before relayout, because computeLayout reads it.
        m_expandedLines = hovering ? titleLinesThatFit() : expandedTitleLines;
        // Taken before relayout, so that the animation is given the old height.
        const int before = height();
        relayout(); // the title's line limit follows at once, its room in a moment
        PaperTheme::animateHeightChange(this, before, titleLineChangeMs);
    }
    m_hoverFade->setTarget(m_hovering && allowed);
    // On entering, this lets clicks through to the buttons at once, while the fade is still at 0.
    // On leaving, the value is still above 0, so the fade's own handler switches them off at its
    // end.
    m_actions->setAttribute(Qt::WA_TransparentForMouseEvents, !(m_hovering && allowed) && m_hoverFade->value() <= 0);
    PaperTheme::setOpacity(this, drawnOpacity());
    update();
}

// Needed after any change to what the row shows. Both caches are emptied before updateGeometry,
// since the parent layout asks for the heights again and would otherwise get the old ones.
void OpenItemRow::relayout()
{
    m_layout.reset();
    m_heights.clear();
    updateGeometry();
    placeChildren();
    update();
}

// Keeps a single layout, so the reference holds only until relayout or a call with another width.
// The line limit is not compared: refreshState changes it only along with the hover state and then
// calls relayout.
const OpenItemRow::Layout& OpenItemRow::layoutFor(int width) const
{
    if (!m_layout || m_layout->width != width || m_layout->expanded != m_hovering)
        m_layout = computeLayout(width);
    return *m_layout;
}

// Leaves m_layout alone, so heightForWidth can try another width without losing the layout in use.
// Horizontal room is settled first, then the title is wrapped into it, and heights follow from the
// number of lines.
std::unique_ptr<OpenItemRow::Layout> OpenItemRow::computeLayout(int width) const
{
    auto l = std::make_unique<Layout>();
    l->width = width;
    l->expanded = m_hovering;

    const QFontMetricsF titleMetrics(PaperTheme::itemTitle());
    const QFontMetricsF tinyMetrics(PaperTheme::tiny());

    // Relative texts: they get their full width first, the title the rest.
    l->timeText = m_timeText;
    l->dateText = m_dateText;
    const qreal timeWidth = l->timeText.isEmpty() ? 0 : tinyMetrics.horizontalAdvance(l->timeText);
    const qreal dateWidth = l->dateText.isEmpty() ? 0 : tinyMetrics.horizontalAdvance(l->dateText);
    const qreal relativeWidth = timeWidth + dateWidth + (timeWidth > 0 && dateWidth > 0 ? relativeSpacing : 0);

    const QList<LeadingMark> marks = leadingMarks(scheme());
    qreal x = 0;
    qreal marksHeight = 0;
    QList<QSizeF> markSizes;
    for (const LeadingMark& mark : marks) {
        const QSizeF size = mark.symbol.isEmpty() && !mark.widget
                                ? QSizeF(PaperTheme::accentBarWidth, PaperTheme::accentBarHeight)
                                : QSizeF(mark.size, mark.size);
        markSizes << size;
        marksHeight = std::max(marksHeight, size.height());
        // Each mark brings its own gap, so the title starts 8 past the last one. A recurring
        // event's title starts at the bar's width + 8 + 8 + 8.
        x += size.width() + spacing;
    }
    l->titleX = x;
    // While hovering, the actions stand between the title and the relative
    // texts: the time keeps its place and is never covered, the title gives
    // up the room.
    const qreal actionsRoom = m_hovering ? kActionsWidth + relativeSpacing : 0;
    // The fixed gaps add up to 8 + 4 + 8 = 20. At width 320, with x at 30 and relative texts 60
    // wide, the title gets 210 when not hovering. In a very narrow row the result stays at 0
    // instead of going negative.
    const qreal available
        = std::max<qreal>(0, width - x - spacing - minimumSpacer - spacing - relativeWidth - actionsRoom);

    // Title: wrapped at word boundaries to the line limit, the last line
    // elided; a single word longer than a line is elided, never broken.
    const int maxLines = m_hovering ? m_expandedLines : collapsedTitleLines;
    const QString text = displayTitle(laidOutPrefix(m_item.title));
    QTextLayout textLayout(text, PaperTheme::itemTitle());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    textLayout.setTextOption(option);
    textLayout.beginLayout();
    while (l->titleLines.size() < maxLines) {
        QTextLine line = textLayout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(available);
        const int end = line.textStart() + line.textLength();
        // The elision starts from everything left, not just the words that wrapped onto this line,
        // so the line is filled to its edge: "Buy milk and bread" may show "Buy milk an…" rather
        // than stop after a whole word.
        if (l->titleLines.size() == maxLines - 1 && end < text.size()) {
            const QString rest = flattened(text.mid(line.textStart()));
            l->titleLines << titleMetrics.elidedText(rest, Qt::ElideRight, available);
            l->titleCut = true;
            break;
        }
        const QString shown = trimmedLine(text.mid(line.textStart(), line.textLength()));
        // Word wrapping lets a single long word run past the line's width, so each line is
        // measured again.
        const bool tooWide = titleMetrics.horizontalAdvance(shown) > available;
        l->titleLines << (tooWide ? titleMetrics.elidedText(shown, Qt::ElideRight, available) : shown);
        l->titleCut = l->titleCut || tooWide;
    }
    textLayout.endLayout();
    // At least one line always exists, so the row keeps its height and a baseline without a title.
    if (l->titleLines.isEmpty())
        l->titleLines << QString();
    for (const QString& line : l->titleLines)
        l->titleWidth = std::max(l->titleWidth, titleMetrics.horizontalAdvance(line));
    // Where not even the ellipsis fits, the elided text can be wider than the room; the cap keeps
    // titleRight() within it.
    l->titleWidth = std::min(l->titleWidth, available);
    l->titleLineHeight = titleMetrics.height();
    const qreal titleHeight = l->titleLines.size() * l->titleLineHeight;

    const qreal lineHeight = std::ceil(std::max({marksHeight, titleHeight, tinyMetrics.height()}));
    l->lineRect = QRectF(0, verticalPadding, width, lineHeight);
    // Marks, title block and relative texts are all centred on this line. Beside a three-line
    // title the time stands level with the second line.
    const qreal centreY = l->lineRect.center().y();

    x = 0;
    for (const QSizeF& size : markSizes) {
        l->marks << QRectF(x, centreY - size.height() / 2, size.width(), size.height());
        x += size.width() + spacing;
    }
    const qreal titleTop = centreY - titleHeight / 2;
    // With a line height of 20, an ascent of 15 and three lines filling the line box, the block's
    // top is 3 and the baselines are 18, 38 and 58.
    for (int i = 0; i < l->titleLines.size(); ++i)
        l->titleBaselines << titleTop + i * l->titleLineHeight + titleMetrics.ascent();

    const qreal textHeight = tinyMetrics.height();
    qreal right = width;
    // Placed from the right edge inwards. At width 320, a date 40 wide starts at 280 and a time 30
    // wide at 246, leaving the gap of 4 between them.
    if (dateWidth > 0) {
        l->dateRect = QRectF(right - dateWidth, centreY - textHeight / 2, dateWidth, textHeight);
        right -= dateWidth + relativeSpacing;
    }
    if (timeWidth > 0)
        l->timeRect = QRectF(right - timeWidth, centreY - textHeight / 2, timeWidth, textHeight);

    const qreal relativeLeft = relativeWidth > 0 ? width - relativeWidth - relativeSpacing : width;
    // Rounded down, so the bar never reaches into the time. In the example above its right edge is
    // 242; without relative texts it is the row's own edge.
    l->actionsRect = QRect(int(std::floor(relativeLeft)) - kActionsWidth, qRound(centreY - RowActionButton::side / 2.0),
                           kActionsWidth, RowActionButton::side);
    int bottom = verticalPadding + int(lineHeight);
    if (m_attendee) {
        const int h = m_attendee->sizeHint().height();
        l->attendeeRect = QRect(0, bottom, width, h);
        bottom += h;
    }
    l->height = bottom + verticalPadding;
    return l;
}

void OpenItemRow::placeChildren()
{
    // A hidden row gets its size before it is shown; lay out once it shows.
    if (!m_actions || !isVisible())
        return;
    const Layout& l = layoutFor(width());
    m_actions->setGeometry(l.actionsRect);
    // A label made later by setItem would stack above the bar; raising it keeps the buttons on top
    // wherever they meet.
    m_actions->raise();
    if (m_attendee)
        m_attendee->setGeometry(l.attendeeRect);
    const QList<LeadingMark> marks = leadingMarks(scheme());
    // The marks are asked for afresh while the rectangles may come from an earlier layout, so both
    // counts bound the loop.
    for (int i = 0; i < marks.size() && i < l.marks.size(); ++i)
        if (marks[i].widget)
            marks[i].widget->setGeometry(l.marks[i].toAlignedRect());
}

void OpenItemRow::refreshAccessibleName()
{
    setAccessibleName(laidOutPrefix(m_item.title));
    setAccessibleDescription(relativeTexts().join(QStringLiteral(", ")));
}

// Before the row has a width, 320 stands in for it.
QSize OpenItemRow::sizeHint() const
{
    const int w = width() > 0 ? width() : 320;
    return {w, heightForWidth(w)};
}

// The width may shrink to nothing: the title gives way by eliding, and only the height is insisted
// on.
QSize OpenItemRow::minimumSizeHint() const
{
    return {0, heightForWidth(width() > 0 ? width() : 320)};
}

// Tries the layout in use, then the cached heights, and only then measures. relayout clears the
// cache, so a height lasts as long as the content it was measured for.
int OpenItemRow::heightForWidth(int width) const
{
    if (m_layout && m_layout->width == width && m_layout->expanded == m_hovering)
        return m_layout->height;
    // One title line whatever the width: no text layout needed.
    if (!m_hovering) {
        // One key serves every width while collapsed; it cannot meet the hovered keys, which are
        // positive for widths from 0 up.
        const auto hit = m_heights.constFind(-1);
        if (hit != m_heights.cend())
            return *hit;
        qreal marksHeight = 0;
        for (const LeadingMark& mark : leadingMarks(scheme()))
            marksHeight = std::max(marksHeight, mark.symbol.isEmpty() && !mark.widget ? PaperTheme::accentBarHeight : mark.size);
        const qreal line = std::ceil(std::max({marksHeight, QFontMetricsF(PaperTheme::itemTitle()).height(),
                                               QFontMetricsF(PaperTheme::tiny()).height()}));
        // Has to give the same sum as computeLayout, or the row would be given a height its layout
        // does not fill. With a line of 20 and no attendee both give 26.
        const int height = 2 * verticalPadding + int(line) + (m_attendee ? m_attendee->sizeHint().height() : 0);
        m_heights.insert(-1, height);
        return height;
    }
    // Layouts ask for several widths; measuring one keeps the layout in use.
    const int key = width * 2 + (m_hovering ? 1 : 0);
    if (const auto hit = m_heights.constFind(key); hit != m_heights.cend())
        return *hit;
    const int height = computeLayout(width)->height;
    m_heights.insert(key, height);
    return height;
}

void OpenItemRow::paintEvent(QPaintEvent*)
{
    const ColorScheme s = PaperTheme::colorScheme(this);
    m_paintScheme = s;
    // Reset on leaving, or scheme() would go on answering with this paint's scheme after a change.
    const auto forget = qScopeGuard([this] { m_paintScheme.reset(); });
    // The buttons keep the colours they are given, so each paint hands them those of the current
    // scheme.
    m_edit->setColors(PaperTheme::inkSecondary(s), PaperTheme::ink(s));
    m_delete->setColors(PaperTheme::cancelAccent(s), PaperTheme::cancelAccent(s));

    const Layout& l = layoutFor(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal opacity = PaperTheme::inheritedOpacity(this);

    const QList<LeadingMark> marks = leadingMarks(s);
    for (int i = 0; i < marks.size() && i < l.marks.size(); ++i) {
        const LeadingMark& mark = marks[i];
        if (mark.widget)
            continue;
        // The two multiply: a mark at 0.5 on a row at 0.55 is drawn at 0.275.
        p.setOpacity(opacity * mark.opacity);
        if (mark.symbol.isEmpty()) {
            QPainterPath bar;
            bar.addRoundedRect(l.marks[i], PaperTheme::accentBarRadius, PaperTheme::accentBarRadius);
            p.fillPath(bar, mark.color);
        } else {
            SymbolIcon::paint(p, mark.symbol, mark.color, l.marks[i]);
        }
    }

    // The texts are dimmed through their pen colour instead. Leaving the marks' opacity on the
    // painter would dim them twice.
    p.setOpacity(1.0);
    if (!l.shaped) {
        l.titleTexts.clear();
        for (const QString& line : l.titleLines)
            l.titleTexts << plainStatic(line);
        l.timeStatic = plainStatic(l.timeText);
        l.dateStatic = plainStatic(l.dateText);
        l.shaped = true;
    }
    const bool struck = isTitleStruck();
    QFont titleFont = PaperTheme::itemTitle();
    titleFont.setStrikeOut(struck);
    p.setFont(titleFont);
    p.setPen(PaperTheme::faded(titleColor(), opacity));
    const qreal titleAscent = QFontMetricsF(titleFont).ascent();
    for (int i = 0; i < l.titleLines.size(); ++i) {
        // A shaped text starts at its top: the line's top is its baseline
        // less the font's ascent. The struck line keeps the plain drawing,
        // which draws the stroke.
        if (struck)
            p.drawText(QPointF(l.titleX, l.titleBaselines[i]), l.titleLines[i]);
        else
            p.drawStaticText(QPointF(l.titleX, l.titleBaselines[i] - titleAscent), l.titleTexts[i]);
    }

    // The time and date boxes are exactly one line high: their text starts
    // at their top left.
    p.setFont(PaperTheme::tiny());
    p.setPen(PaperTheme::faded(relativeTextColor(), opacity));
    if (!l.timeText.isEmpty())
        p.drawStaticText(l.timeRect.topLeft(), l.timeStatic);
    if (!l.dateText.isEmpty())
        p.drawStaticText(l.dateRect.topLeft(), l.dateStatic);
}

// Makes up for the placement that placeChildren skipped while the row was hidden.
void OpenItemRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeChildren();
}

void OpenItemRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void OpenItemRow::enterEvent(QEnterEvent* event)
{
    m_pointerInside = true;
    refreshState();
    QWidget::enterEvent(event);
}

void OpenItemRow::leaveEvent(QEvent* event)
{
    m_pointerInside = false;
    refreshState();
    QWidget::leaveEvent(event);
}

void OpenItemRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        refreshState();
}

int OpenItemRow::titleLinesThatFit() const
{
    // Only a scrolled list cuts a row off: any other parent grows with it.
    const QWidget* viewport = nullptr;
    // Climbs from the row to the nearest scroll area's viewport, stopping at the window.
    for (const QWidget* w = this; w && !w->isWindow(); w = w->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
        if (area && area->viewport() == w) {
            viewport = w;
            break;
        }
    }
    if (!viewport)
        return expandedTitleLines;
    // The viewport's lower edge in the row's coordinates, so the room from the row's top down. For
    // a row at 150 in a viewport 200 high it is 50; with lines of 20 and no attendee, three need
    // 66 and two need 46, so the limit is two.
    const int bottom = mapFrom(viewport, QPoint(0, viewport->height())).y();
    const qreal lineHeight = QFontMetricsF(PaperTheme::itemTitle()).height();
    const int rest = 2 * verticalPadding + (m_attendee ? m_attendee->sizeHint().height() : 0);
    for (int lines = expandedTitleLines; lines > collapsedTitleLines; --lines) {
        if (rest + int(std::ceil(lines * lineHeight)) <= bottom)
            return lines;
    }
    // One line is shown even where it does not fit, the same as when not hovering.
    return collapsedTitleLines;
}

bool OpenItemRow::event(QEvent* event)
{
    // A title cut short is there in full under the pointer, as plain text.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (layoutFor(width()).titleCut)
            QToolTip::showText(help->globalPos(), wrappedPlainToolTip(m_item.title.left(kMaxTooltipTitle)), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// Only watches: the event goes on to the button. Qt has already moved the focus when FocusOut
// arrives, so tabbing from Edit to Delete still finds it inside the row and the title does not
// collapse in between.
bool OpenItemRow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        m_keyboardFocus = PaperTheme::isKeyboardFocus(static_cast<QFocusEvent*>(event)->reason());
        refreshState();
    } else if (event->type() == QEvent::FocusOut) {
        refreshState();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrin
