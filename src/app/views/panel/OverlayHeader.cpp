#include "app/views/panel/OverlayHeader.h"

#include "app/views/panel/HeaderButton.h"
#include "app/views/panel/HeaderDateLabel.h"
#include "app/views/panel/VoiceToggleButton.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/PlainText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrin {

OverlayHeader::OverlayHeader(AppViewModel& model, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    m_date = new HeaderDateLabel(this);
    m_compactButton = new HeaderButton(QString(), QString(), this);
    m_pinButton = new HeaderButton(QString(), QString(), this);
    m_hideButton = new HeaderButton(QStringLiteral("minus"), QString(), this);
    m_voice = new VoiceToggleButton(model, this);
    row->addWidget(m_date, 1);
    m_dateGap = new QSpacerItem(dateGap, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addSpacerItem(m_dateGap);
    row->addWidget(m_compactButton);
    row->addWidget(m_pinButton);
    row->addWidget(m_hideButton);
    row->addWidget(m_voice);
    refreshButtons();
}

void OverlayHeader::setCompact(bool compact)
{
    m_compact = compact;
    refreshButtons();
}

void OverlayHeader::setPinned(bool pinned)
{
    m_pinned = pinned;
    refreshButtons();
}

void OverlayHeader::setHotkey(const QString& text, bool available, const QString& notice)
{
    m_hotkeyText = text;
    m_hotkeyAvailable = available;
    m_voice->setHotkeyText(available ? text : QStringLiteral("No hotkey"));
    m_voice->setToolTip(available ? QString() : plainToolTip(notice));
    refreshButtons();
}

void OverlayHeader::refreshButtons()
{
    if (m_compact)
        m_compactButton->setIconAndHelp(QStringLiteral("rectangle.expand.vertical"), QStringLiteral("Expand"));
    else
        m_compactButton->setIconAndHelp(QStringLiteral("rectangle.compress.vertical"), QStringLiteral("Compact"));
    if (m_pinned)
        m_pinButton->setIconAndHelp(QStringLiteral("pin.fill"), QStringLiteral("Unpin (allow behind other windows)"));
    else
        m_pinButton->setIconAndHelp(QStringLiteral("pin.slash"), QStringLiteral("Pin to front"));
    m_hideButton->setIconAndHelp(QStringLiteral("minus"), m_hotkeyAvailable
                                                              ? QStringLiteral("Hide overlay (%1 to show)").arg(m_hotkeyText)
                                                              : QStringLiteral("Hide overlay"));
}

bool OverlayHeader::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        refreshRoom();
    return handled;
}

void OverlayHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshRoom();
}

void OverlayHeader::refreshRoom()
{
    auto* row = qobject_cast<QBoxLayout*>(layout());
    if (!row)
        return;
    int left = 0, top = 0, right = 0, bottom = 0;
    row->getContentsMargins(&left, &top, &right, &bottom);
    // What the buttons leave; the layout spaces out only what is shown.
    int inner = width() - left - right;
    int buttons = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->widget() == m_date || item->widget() == m_voice || item == m_dateGap || item->isEmpty())
            continue;
        inner -= item->sizeHint().width();
        ++buttons;
    }
    // The toolkit's spacing between the header's elements, except where a
    // status would be cut by it even without the date: then the buttons
    // close up, still apart, so that the status reads whole.
    const int natural = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
    const int voiceWhole = m_voice->sizeHint().width();
    int spacing = natural;
    if (m_voice->look() != VoiceToggleButton::Look::ready && voiceWhole > inner - spacing * buttons)
        spacing = std::min(spacing, closeSpacing);
    // Set only when it changes: setting it asks for another layout pass,
    // which comes back here, and so on at every turn of the event loop.
    if (spacing != row->spacing())
        row->setSpacing(spacing == natural ? -1 : spacing);
    const int besideDate = inner - dateGap - spacing * (buttons + 1);
    const int alone = inner - spacing * buttons;
    // The capsule's text reads whole beside the longest form of the date
    // that leaves it the room. Where none does, a status (a command's
    // progress or result) goes before the date: the date steps aside and
    // the status takes the header, cut short only where it is longer than
    // the whole header holds, with its whole text as tooltip. The hotkey
    // hint instead leaves the date the longest form that spares it its
    // least.
    const QFontMetricsF metrics(PaperTheme::dateHeader());
    const int voiceLeast = m_voice->minimumSizeHint().width();
    const QStringList dates = HeaderDateLabel::candidates();
    std::optional<int> dateWidth;
    for (const QString& text : dates) {
        const int width = int(std::ceil(metrics.horizontalAdvance(text)));
        if (width + voiceWhole <= besideDate) {
            dateWidth = width;
            break;
        }
    }
    const bool omitted = !dateWidth && m_voice->look() != VoiceToggleButton::Look::ready;
    if (!dateWidth && !omitted) {
        for (const QString& text : dates) {
            dateWidth = int(std::ceil(metrics.horizontalAdvance(text)));
            if (*dateWidth + voiceLeast <= besideDate)
                break;
        }
    }
    m_date->setVisible(!omitted);
    // Without the date the buttons and the status keep to the right.
    m_dateGap->changeSize(omitted ? 0 : dateGap, 0, omitted ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                          QSizePolicy::Minimum);
    m_date->setMinimumWidth(dateWidth.value_or(0));
    m_voice->setMaximumWidth(std::max(voiceLeast, omitted ? alone : besideDate - dateWidth.value_or(0)));
}

} // namespace kestrin
