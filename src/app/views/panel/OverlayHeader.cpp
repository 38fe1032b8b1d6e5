#include "app/views/panel/OverlayHeader.h"

#include "app/views/panel/HeaderButton.h"
#include "app/views/panel/HeaderDateLabel.h"
#include "app/views/panel/VoiceToggleButton.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/PlainText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>

#include <cmath>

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
    row->addSpacing(4);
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
    int room = width() - left - right - row->spacing() * std::max(0, row->count() - 1);
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->widget() != m_date && item->widget() != m_voice)
            room -= item->sizeHint().width();
    }
    // The longest form of the date that leaves the status its least; the
    // status takes what is left, cut short with its whole text as tooltip.
    const QFontMetricsF metrics(PaperTheme::dateHeader());
    const int voiceLeast = m_voice->minimumSizeHint().width();
    const QStringList dates = HeaderDateLabel::candidates();
    int dateWidth = 0;
    for (const QString& text : dates) {
        dateWidth = int(std::ceil(metrics.horizontalAdvance(text)));
        if (dateWidth + voiceLeast <= room)
            break;
    }
    m_date->setMinimumWidth(dateWidth);
    m_voice->setMaximumWidth(std::max(voiceLeast, room - dateWidth));
}

} // namespace kestrin
