/*
 * Draws a small symbol and a name on one line, cut to the width the layout gives. isRelevant()
 * decides for the size hints, the text, the painting and the accessible name alike, so a
 * placeholder name collapses the label without anyone hiding it. Text and sizes are worked out
 * from m_name on demand, so a new name needs only a new layout pass and a repaint.
 */
#include "app/views/rows/AttendeeLabel.h"

#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSet>

namespace kestrin {

namespace {

// Entries must be lower case and without outer spaces, because isRelevant() lower-cases and trims
// a name before looking it up.
const QSet<QString>& ignoredNames()
{
    static const QSet<QString> names{QStringLiteral("me"),   QStringLiteral("i"),    QStringLiteral("myself"),
                                     QStringLiteral("null"), QStringLiteral("nil"),  QStringLiteral("none"),
                                     QStringLiteral("n/a")};
    return names;
}

bool isHorizontalSpace(QChar c)
{
    // Spaces and tabs trim; line feeds and carriage returns stay.
    return c == u'\t' || (c.isSpace() && c != u'\n' && c != u'\r' && c != u'\v' && c != u'\f'
                          && c != QChar::LineSeparator && c != QChar::ParagraphSeparator && c != QChar(0x85));
}

int lineHeight()
{
    return qCeil(QFontMetricsF(PaperTheme::tiny()).height());
}

} // namespace

AttendeeLabel::AttendeeLabel(const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
{
    // Mouse events pass through to the widget beneath, so the label does not interrupt a row's
    // hover or clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(isRelevant() ? name : QString());
}

void AttendeeLabel::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    setAccessibleName(isRelevant() ? name : QString());
    // A new name can differ in length or turn from a placeholder into a real one, so the layout
    // must ask for both size hints again.
    updateGeometry();
    update();
}

bool AttendeeLabel::isRelevant(const QString& name)
{
    const QString lower = name.toLower();
    qsizetype start = 0;
    qsizetype end = lower.size();
    // The check against the other end stops both loops on a name made only of spaces, which trims
    // to an empty string.
    while (start < end && isHorizontalSpace(lower.at(start)))
        ++start;
    while (end > start && isHorizontalSpace(lower.at(end - 1)))
        --end;
    // " Me\t" becomes "me" and is ignored; "me\n" keeps its line feed, matches nothing and is
    // shown. An empty name is not in the set either, so it counts as relevant.
    return !ignoredNames().contains(lower.mid(start, end - start));
}

QString AttendeeLabel::visibleText() const
{
    if (!isRelevant())
        return {};
    // The fixed parts take 11 + 8 + 3 = 22 pixels, so a width of 100 leaves 78 for the name. Below
    // 22 this turns negative, hence the clamp to 0 further down.
    const qreal available = width() - leadingPadding - symbolSize - spacing;
    // One line: a line break in the name is drawn as a space.
    QString flat = m_name;
    flat.replace(u'\n', u' ').replace(u'\r', u' ');
    return QFontMetricsF(PaperTheme::tiny()).elidedText(flat, Qt::ElideRight, std::max<qreal>(available, 0));
}

QSize AttendeeLabel::sizeHint() const
{
    if (!isRelevant())
        return {0, 0};
    // Rounded up so that a label given its full hint has room for the last fraction of a pixel: an
    // advance of 40.3 gives 41, and a hint of 63.
    const int text = qCeil(QFontMetricsF(PaperTheme::tiny()).horizontalAdvance(m_name));
    return {leadingPadding + symbolSize + spacing + text, lineHeight()};
}

QSize AttendeeLabel::minimumSizeHint() const
{
    if (!isRelevant())
        return {0, 0};
    // No room is claimed for the name, so a layout may narrow the label and visibleText() shortens
    // the text to fit.
    return {leadingPadding + symbolSize + spacing, lineHeight()};
}

void AttendeeLabel::paintEvent(QPaintEvent*)
{
    if (!isRelevant())
        return;
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const QColor colour = PaperTheme::inkTertiary(scheme);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal opacity = PaperTheme::inheritedOpacity(this);
    p.setOpacity(opacity);
    const qreal midY = height() / 2.0;
    SymbolIcon::paint(p, QStringLiteral("person"), colour,
                      QRectF(leadingPadding, midY - symbolSize / 2.0, symbolSize, symbolSize));
    // The text gets the opacity through its pen colour instead, so the painter must be back at 1
    // or the fade would apply twice.
    p.setOpacity(1.0);
    p.setFont(PaperTheme::tiny());
    p.setPen(PaperTheme::faded(colour, opacity));
    const qreal x = leadingPadding + symbolSize + spacing;
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, visibleText());
}

} // namespace kestrin
