/*
 * Paints a simple panel by hand: paper and border, the name, a rule, the pipeline's status and the
 * count of today's items. Model signals only request a repaint; each paint reads the state afresh
 * and moves `y` down from one block to the next. The model is held by reference and must outlive
 * the view.
 */
#include "app/views/PanelPlaceholderView.h"

#include "app/model/AppViewModel.h"
#include "app/views/PaperTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrin {

PanelPlaceholderView::PanelPlaceholderView(AppViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("panelPlaceholder"));
    // `update` is overloaded, so `qOverload<>` picks the version without arguments, which repaints
    // the whole widget.
    connect(&model, &AppViewModel::pipelineStateChanged, this, qOverload<>(&QWidget::update));
    connect(&model, &AppViewModel::todayItemsChanged, this, qOverload<>(&QWidget::update));
    repaintOnSchemeChange(this);
}

QString PanelPlaceholderView::statusLine() const
{
    const QString status = m_model.pipelineState().statusText();
    return status.isEmpty() ? QStringLiteral("Ready") : status;
}

void PanelPlaceholderView::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the one-unit pen is centred on pixel centres and stays crisp: at width 200
    // the sides run at 0.5 and 199.5.
    const QRectF paper = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillRect(rect(), PaperTheme::background(scheme));
    painter.setPen(QPen(PaperTheme::border(scheme), 1));
    painter.drawRect(paper);

    constexpr int inset = 16;
    // Kept from going negative when the widget is narrower than both insets, 32 in all.
    const int textWidth = std::max(0, width() - 2 * inset);
    int y = inset;

    painter.setFont(PaperTheme::dateHeader());
    painter.setPen(PaperTheme::ink(scheme));
    const int headerHeight = QFontMetrics(PaperTheme::dateHeader()).height();
    painter.drawText(QRect(inset, y, textWidth, headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Kestrin"));
    y += headerHeight + 8;

    painter.setPen(QPen(PaperTheme::ruleLine(scheme), 1));
    painter.drawLine(QPointF(inset, y + 0.5), QPointF(width() - inset, y + 0.5));
    y += 10;

    const PipelineState state = m_model.pipelineState();
    const bool failed = state.kind() == PipelineState::Case::error;
    const bool recording = state.kind() == PipelineState::Case::recording;
    painter.setFont(PaperTheme::itemTitle());
    painter.setPen(failed || recording ? PaperTheme::recordingRed(scheme) : PaperTheme::ink(scheme));
    const QFontMetrics titleMetrics(PaperTheme::itemTitle());
    // Leaves room for three wrapped lines. `used` receives the area the text took up, and `y`
    // moves on by that, though by no less than one line, so the count sits right under a short
    // status and clear of a long one.
    const QRect statusRect(inset, y, textWidth, titleMetrics.height() * 3);
    QRect used;
    painter.drawText(statusRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, statusLine(), &used);
    y += std::max(used.height(), titleMetrics.height()) + 6;

    const qsizetype today = m_model.todayItems().size();
    painter.setFont(PaperTheme::detail());
    painter.setPen(PaperTheme::inkSecondary(scheme));
    const QString count = today == 0 ? QStringLiteral("Nothing today")
                                     : today == 1 ? QStringLiteral("1 item today")
                                                  : QStringLiteral("%1 items today").arg(today);
    painter.drawText(QRect(inset, y, textWidth, QFontMetrics(PaperTheme::detail()).height()),
                     Qt::AlignLeft | Qt::AlignVCenter, count);
}

} // namespace kestrin
