/*
 * Draws one understood item as a fixed-height card: type icon, title, detail line and outcome
 * mark. The item and outcome are the only state; setItem() and setOutcome() replace them, and the
 * words and symbols are derived again at each paint. The static helpers turn raw type, date and
 * time strings into display text and hand back a date or time they cannot read unchanged.
 * sizeHint() and paintEvent() rely on the same fonts and spacing, so they must be changed
 * together.
 */
#include "app/views/walkthrough/DemoResultCard.h"

#include "app/views/paper/SymbolIcon.h"
#include "app/views/walkthrough/OnboardingStyle.h"

#include <QDate>
#include <QEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>

namespace kestrin {

namespace style = onboardingstyle;

namespace {
constexpr int iconFrame = 20;
constexpr int iconSide = 14;
constexpr int markSide = 13;
constexpr int detailSpacing = 6;
constexpr int lineSpacing = 2;
} // namespace

DemoResultCard::DemoResultCard(const ProcessedResult& item, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
{
    setObjectName(QStringLiteral("demoResultCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMaximumWidth(maximumWidth);
    // The vertical policy is Fixed, so the height must be set here and again whenever the fonts
    // change.
    setFixedHeight(sizeHint().height());
}

void DemoResultCard::setItem(const ProcessedResult& item)
{
    m_item = item;
    setFixedHeight(sizeHint().height());
    updateGeometry();
    update();
}

void DemoResultCard::setOutcome(Outcome outcome)
{
    m_outcome = outcome;
    update();
}

QString DemoResultCard::titleText() const
{
    // Only a missing title becomes "Untitled"; an empty one stays empty.
    return m_item.title.value_or(QStringLiteral("Untitled"));
}

QStringList DemoResultCard::detailParts() const
{
    // The type comes first and is added even when the item has none, so the list is never empty.
    QStringList parts{typeLabel()};
    if (const auto time = displayTimeFor(m_item.time))
        parts << *time;
    if (const auto date = displayDateFor(m_item.date))
        parts << *date;
    if (m_item.attendee && !m_item.attendee->isEmpty())
        parts << QStringLiteral("with ") + *m_item.attendee;
    return parts;
}

QString DemoResultCard::outcomeSymbol() const
{
    switch (m_outcome) {
    case Outcome::pending:
        return {};
    case Outcome::added:
    case Outcome::cancelled:
        return QStringLiteral("checkmark.circle.fill");
    case Outcome::failed:
        return QStringLiteral("exclamationmark.circle.fill");
    }
    return {};
}

QString DemoResultCard::typeIconFor(const std::optional<QString>& type)
{
    // An empty optional equals no string, so a missing type gets the document icon, as does an
    // unknown one. The comparison is case-sensitive.
    if (type == QStringLiteral("event"))
        return QStringLiteral("calendar");
    if (type == QStringLiteral("todo"))
        return QStringLiteral("checklist");
    if (type == QStringLiteral("reminder"))
        return QStringLiteral("bell");
    return QStringLiteral("doc.text");
}

QString DemoResultCard::typeLabelFor(const std::optional<QString>& type)
{
    if (!type)
        return QStringLiteral("Item");
    // Each word gets a capital and the rest goes to lower case; only white space starts a word, so
    // "follow-UP call" becomes "Follow-up Call".
    QString label;
    bool startOfWord = true;
    for (const QChar c : *type) {
        label += startOfWord ? c.toUpper() : c.toLower();
        startOfWord = c.isSpace();
    }
    return label;
}

std::optional<QString> DemoResultCard::displayDateFor(const std::optional<QString>& date)
{
    if (!date)
        return std::nullopt;
    const QDate day = QDate::fromString(*date, QStringLiteral("yyyy-MM-dd"));
    // A day that does not exist, such as February 30, fails here too and is shown as given.
    if (!day.isValid())
        return *date;
    return QLocale().toString(day, QStringLiteral("ddd, MMM d"));
}

std::optional<QString> DemoResultCard::displayTimeFor(const std::optional<QString>& time)
{
    if (!time)
        return std::nullopt;
    // Empty pieces are dropped before the count, so "7:" has one piece and "07:30:00" has three;
    // both are returned unchanged.
    const QStringList pieces = time->split(u':', Qt::SkipEmptyParts);
    // Allows a sign and ASCII digits only, so "7pm" is no number. Static, so the pattern is built
    // once.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (pieces.size() != 2 || !whole.match(pieces[0]).hasMatch() || !whole.match(pieces[1]).hasMatch())
        return *time;
    bool hourOk = false;
    bool minuteOk = false;
    const qlonglong hour = pieces[0].toLongLong(&hourOk);
    const qlonglong minute = pieces[1].toLongLong(&minuteOk);
    // Digits beyond a 64-bit number are no time either.
    if (!hourOk || !minuteOk)
        return *time;
    const QString marker = hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    // Midnight and noon both show 12: "00:05" becomes "12:05 AM" and "12:00" becomes "12 PM",
    // while "15:05" becomes "3:05 PM".
    const qlonglong shown = hour == 0 ? 12 : (hour >= 13 ? hour - 12 : hour);
    if (minute == 0)
        return QStringLiteral("%1 %2").arg(shown).arg(marker);
    // The conversion to a number lost the leading zero, so 5 is written as "05" again.
    const QString minutes = minute >= 0 && minute < 10 ? QStringLiteral("0%1").arg(minute) : QString::number(minute);
    return QStringLiteral("%1:%2 %3").arg(shown).arg(minutes, marker);
}

QFont DemoResultCard::titleFont() const
{
    QFont f = style::captionFont(font());
    f.setWeight(QFont::Medium);
    return f;
}

QFont DemoResultCard::detailFont() const
{
    return style::caption2Font(font());
}

QFont DemoResultCard::markFont() const
{
    return style::captionFont(font());
}

QSize DemoResultCard::sizeHint() const
{
    // The full width whatever the text: the space between the text and the
    // mark is what puts the mark at the trailing edge.
    const QFontMetrics title(titleFont());
    const QFontMetrics detail(detailFont());
    // A title height of 15 and a detail height of 13 give 10 + 15 + 2 + 13 + 10 = 50. The item
    // plays no part, so a longer title is cut short rather than making the card grow.
    const int height = padding + title.height() + lineSpacing + detail.height() + padding;
    return {maximumWidth, height};
}

QSize DemoResultCard::minimumSizeHint() const
{
    // 20 + 20 + 16 + 13 + 40 = 109: icon, mark and gaps, with 40 pixels left for text.
    return {padding * 2 + iconFrame + spacing * 2 + markSide + 40, sizeHint().height()};
}

void DemoResultCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        // A new font changes the line heights, and the height fixed earlier would cut the text
        // off.
        setFixedHeight(sizeHint().height());
        updateGeometry();
        update();
    }
}

void DemoResultCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor green = style::tint(style::Tint::green, pal);
    const QColor red = style::tint(style::Tint::red, pal);
    const bool failed = m_outcome == Outcome::failed;

    // Pending already uses green; only a failure turns the card red.
    QColor wash = failed ? red : green;
    wash.setAlphaF(0.08);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, wash);
    painter.setClipPath(shape);

    const QRect inner = rect().adjusted(padding, padding, -padding, -padding);
    const QFontMetrics title(titleFont());
    const QFontMetrics detail(detailFont());

    // The type icon, centred in its frame.
    const QRectF iconRect(inner.left() + (iconFrame - iconSide) / 2.0, inner.center().y() - iconSide / 2.0 + 0.5,
                          iconSide, iconSide);
    SymbolIcon::paint(painter, typeIcon(), failed ? red : green, iconRect);

    // The trailing mark.
    const QString mark = outcomeSymbol();
    // QRect::right() is the last pixel inside, hence the + 1. On a card 360 wide, inner.right() is
    // 349 and the mark starts at 337.
    const int markLeft = inner.right() + 1 - markSide;
    if (!mark.isEmpty())
        SymbolIcon::paint(painter, mark, failed ? red : green,
                          QRectF(markLeft, inner.center().y() - markSide / 2.0 + 0.5, markSide, markSide));

    // The text column between them.
    const int textLeft = inner.left() + iconFrame + spacing;
    // Room for the mark is kept even while pending, so the text does not shift when it appears. At
    // full width the column runs from 38 to 329.
    const int textRight = markLeft - spacing;
    // A card narrower than its fixed parts would give a negative width.
    const int textWidth = std::max(0, textRight - textLeft);
    painter.setFont(titleFont());
    painter.setPen(style::primaryText(pal));
    painter.drawText(QRect(textLeft, inner.top(), textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title.elidedText(titleText(), Qt::ElideRight, textWidth));

    painter.setFont(detailFont());
    painter.setPen(style::secondaryText(pal));
    int x = textLeft;
    const int y = inner.top() + title.height() + lineSpacing;
    for (const QString& part : detailParts()) {
        // Each part takes what is left of the line and is shortened if it does not fit; the loop
        // ends once no room remains. A part 40 wide at x = 38 puts the next at 38 + 40 + 6 = 84.
        if (x >= textRight)
            break;
        const QString shown = detail.elidedText(part, Qt::ElideRight, textRight - x);
        painter.drawText(QRect(x, y, textRight - x, detail.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += detail.horizontalAdvance(shown) + detailSpacing;
    }
}

} // namespace kestrin
