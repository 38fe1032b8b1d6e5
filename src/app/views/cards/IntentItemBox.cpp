/*
 * Turns one ProcessedResult into a read-only box whose contents are fixed at construction. The
 * constructor fills a column from the top: a header, one shared row for the day and time chips,
 * then a row of its own for each further detail. Every chip goes through one helper that also
 * records it in m_chips. A click on the pencil leaves the box as a signal carrying the index it
 * was built with, and painting draws the background and refreshes the pencil's colours.
 */
#include "app/views/cards/IntentItemBox.h"

#include "app/views/cards/CardLabel.h"
#include "app/views/cards/CardSymbol.h"
#include "app/views/cards/DetailChip.h"
#include "app/views/cards/IntentCard.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/RowActionButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// The pencil's resting colour, kept in one place because the constructor and paintEvent must agree
// on it.
QColor pencilColor(ColorScheme scheme)
{
    return PaperTheme::faded(PaperTheme::intentAccent(scheme), 0.6);
}

} // namespace

IntentItemBox::IntentItemBox(const ProcessedResult& item, int index, bool showPencil, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_index(index)
    , m_typeSymbol(new CardSymbol(IntentCard::intentIcon(item.type), PaperTheme::captionPixelSize,
                                  [type = item.type](ColorScheme s) { return IntentCard::intentColor(type, s); }, this))
    , m_typeLabel(new CardLabel(IntentCard::typeLabel(item.type), PaperTheme::typeLabel(),
                                [type = item.type](ColorScheme s) { return IntentCard::intentColor(type, s); }, 1, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_typeSymbol, 0, Qt::AlignVCenter);
    header->addWidget(m_typeLabel, 0, Qt::AlignVCenter);
    if (item.title) {
        header->addWidget(new CardLabel(QStringLiteral("\u2014"), PaperTheme::detail(), &PaperTheme::inkTertiary, 1, this),
                          0, Qt::AlignVCenter);
        m_title = new CardLabel(*item.title, PaperTheme::itemTitle(), &PaperTheme::ink, 2, this);
        m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        header->addWidget(m_title, 1, Qt::AlignVCenter);
    } else {
        header->addStretch(1);
    }
    if (showPencil) {
        const ColorScheme scheme = PaperTheme::colorScheme(this);
        m_pencil = new RowActionButton(QStringLiteral("pencil"), pencilColor(scheme), PaperTheme::intentAccent(scheme), this);
        m_pencil->setAccessibleName(QStringLiteral("Edit"));
        // The index is the one given at construction and is never renumbered, so if entries are
        // added or removed before this one, its box has to be rebuilt for the signal to name the
        // right entry.
        connect(m_pencil, &QAbstractButton::clicked, this, [this] { emit editRequested(m_index); });
        header->addWidget(m_pencil, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);

    // Appending to m_chips here keeps chips() in display order. An item with a day, an end time
    // and a recurrence yields calendar, clock.arrow.circlepath, repeat. The widget belongs to the
    // box, while the layout only places it.
    auto addChip = [this](QBoxLayout* row, const QString& icon, const QString& text) {
        auto* chip = new DetailChip(icon, text, this);
        m_chips << chip;
        row->addWidget(chip, 0, Qt::AlignVCenter);
    };
    auto* when = new QHBoxLayout;
    when->setSpacing(chipSpacing);
    if (item.date)
        addChip(when, QStringLiteral("calendar"), IntentCard::displayDate(*item.date));
    if (item.time)
        addChip(when, QStringLiteral("clock"), IntentCard::displayTime(*item.time));
    // Tested apart from the start time, so an entry with only an end still shows its "to" chip.
    if (item.endTime)
        addChip(when, QStringLiteral("clock.arrow.circlepath"), QStringLiteral("to ") + IntentCard::displayTime(*item.endTime));
    if (item.duration)
        addChip(when, QStringLiteral("timer"), *item.duration);
    // The count has to be read before the stretch is added, since a stretch is a layout item too
    // and would make an empty row look filled. An unused row has no parent yet and is deleted by
    // hand.
    if (when->count() > 0) {
        when->addStretch(1);
        column->addLayout(when);
    } else {
        delete when;
    }
    // Captures by reference, column and addChip included, which holds only because it is called
    // within this constructor and never stored.
    auto addLine = [&](const QString& icon, const QString& text) {
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        addChip(line, icon, text);
        line->addStretch(1);
        column->addLayout(line);
    };
    if (item.recurrence)
        addLine(QStringLiteral("repeat"), IntentCard::capitalized(*item.recurrence));
    if (item.attendee)
        addLine(QStringLiteral("person"), *item.attendee);
    if (item.target)
        addLine(QStringLiteral("xmark.circle"), *item.target);
}

void IntentItemBox::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // The pencil is given finished colours, unlike the type label and symbol, which get a function
    // of the scheme. They are therefore handed over again at each paint, so that a change of
    // scheme reaches the pencil. The pointer is null when no pencil was asked for.
    if (m_pencil)
        m_pencil->setColors(pencilColor(scheme), PaperTheme::intentAccent(scheme));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(PaperTheme::faded(PaperTheme::cardBackground(scheme), PaperTheme::inheritedOpacity(this)));
    p.drawRoundedRect(QRectF(rect()), PaperTheme::cardCornerRadius, PaperTheme::cardCornerRadius);
}

} // namespace kestrin
