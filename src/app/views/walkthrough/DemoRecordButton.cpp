/*
 * Runs a press-and-hold recording button and reports below it what became of the command. The
 * mouse handlers turn a hold into startRecording() and stopAndTranscribe() on the model; the
 * model's signals come back through pipelineStateChanged() and refresh(). refresh() rebuilds what
 * lies under the capsule from the model's present state and from the title, type and outcome
 * remembered here, which outlast the card. The capsule itself is painted, not a child widget, so
 * the layout's top margin has to keep its place free.
 */
#include "app/views/walkthrough/DemoRecordButton.h"

#include "app/model/AppViewModel.h"
#include "app/services/HotkeyManager.h"
#include "app/views/paper/PlainText.h"
#include "app/views/paper/SymbolIcon.h"
#include "app/views/walkthrough/OnboardingStyle.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrin {

namespace style = onboardingstyle;

namespace {
constexpr int markSide = 12;
constexpr int dotSide = 8;
} // namespace

DemoRecordButton::DemoRecordButton(AppViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
    , m_model(viewModel)
    , m_layout(new QVBoxLayout(this))
    , m_line(new QLabel(this))
    , m_hint(new QLabel(this))
{
    setObjectName(QStringLiteral("demoRecordButton"));
    m_layout->setSpacing(stackSpacing);
    // The layout knows nothing of the painted capsule; without this margin the card and lines
    // would lie over it. A capsule 31 high gives a margin of 31 + 6 = 37.
    m_layout->setContentsMargins(0, capsuleHeight() + stackSpacing, 0, 0);
    m_line->setObjectName(QStringLiteral("demoResultLine"));
    m_line->setAlignment(Qt::AlignHCenter);
    // One line, cut short when long: a wrapped label's height would lag
    // behind its text in the step's layout.
    m_line->setWordWrap(false);
    // What was heard is shown as said, never as markup.
    m_line->setTextFormat(Qt::PlainText);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setObjectName(QStringLiteral("demoHotkeyHint"));
    m_hint->setAlignment(Qt::AlignHCenter);
    m_layout->addWidget(m_line, 0, Qt::AlignHCenter);
    m_layout->addWidget(m_hint, 0, Qt::AlignHCenter);

    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Steps of 30 degrees every 80 ms make a full turn in 960 ms, and the remainder keeps the
        // angle between 0 and 330.
        m_spinAngle = (m_spinAngle + 30) % 360;
        update(capsuleRect());
    });

    connect(&m_model, &AppViewModel::pipelineStateChanged, this, &DemoRecordButton::pipelineStateChanged);
    connect(&m_model, &AppViewModel::lastProcessedResultChanged, this, &DemoRecordButton::refresh);
    connect(&m_model, &AppViewModel::lastTranscriptionChanged, this, &DemoRecordButton::refresh);
    connect(&HotkeyManager::shared(), &HotkeyManager::hotkeyChanged, this, &DemoRecordButton::refresh);
    connect(&HotkeyManager::shared(), &HotkeyManager::availabilityChanged, this, &DemoRecordButton::refresh);
    // Sets fonts, texts, visibility and minimum height before any signal has come.
    refresh();
}

DemoRecordButton::~DemoRecordButton() = default;

bool DemoRecordButton::isRecording() const
{
    return m_model.pipelineState().kind() == PipelineState::Case::recording;
}

bool DemoRecordButton::isProcessing() const
{
    return m_model.pipelineState().kind() == PipelineState::Case::transcribing;
}

QString DemoRecordButton::label() const
{
    return face().first;
}

QString DemoRecordButton::leadingMark() const
{
    return face().second;
}

std::pair<QString, QString> DemoRecordButton::face() const
{
    // The order matters: a running command wins over a remembered result. An item without a title
    // leaves m_demoResult empty, so the button then offers "Hold to record" again.
    if (isProcessing())
        return {QStringLiteral("Processing..."), QStringLiteral("spinner")};
    if (isRecording())
        return {QStringLiteral("Listening... release to finish"), QStringLiteral("dot")};
    if (m_demoResult)
        return {QStringLiteral("Hold to try again"), QStringLiteral("arrow.counterclockwise")};
    return {QStringLiteral("Hold to record"), QStringLiteral("mic.fill")};
}

QFont DemoRecordButton::labelFont() const
{
    return style::captionFont(font());
}

int DemoRecordButton::capsuleHeight() const
{
    // The larger of text and mark counts, so a small font cannot squeeze the mark: a font height
    // of 15 gives 16 + 15 = 31.
    return paddingV * 2 + std::max(QFontMetrics(labelFont()).height(), markSide);
}

QRect DemoRecordButton::capsuleRect() const
{
    const int textWidth = QFontMetrics(labelFont()).horizontalAdvance(label());
    // Follows the current label, so the capsule's clickable area changes with the state. A label
    // 80 wide gives 32 + 12 + 6 + 80 = 130, which starts at x = 135 in a widget 400 wide.
    const int width = paddingH * 2 + markSide + markSpacing + textWidth;
    return QRect((this->width() - width) / 2, 0, width, capsuleHeight());
}

QString DemoRecordButton::resultLine() const
{
    // isVisibleTo() ignores whether the button itself is on screen, so the answer also holds
    // before its window is shown. The text returned is the full one, not the shortened label.
    return m_line->isVisibleTo(const_cast<DemoRecordButton*>(this)) ? m_fullLine : QString();
}

QString DemoRecordButton::hintText() const
{
    return m_hint->isVisibleTo(const_cast<DemoRecordButton*>(this)) ? m_hint->text() : QString();
}

QSize DemoRecordButton::sizeHint() const
{
    const QSize below = m_layout->sizeHint();
    const QFontMetrics fm(labelFont());
    // Measured with the longest label rather than the current one, so the hinted width does not
    // jump as the state changes. The height needs no addition, as the layout's top margin already
    // holds the capsule.
    const int capsuleWidth = paddingH * 2 + markSide + markSpacing
                             + fm.horizontalAdvance(QStringLiteral("Listening... release to finish"));
    return {std::max(below.width(), capsuleWidth), below.height()};
}

void DemoRecordButton::gestureChanged()
{
    // Runs for the press and again for each move while held, so it must do nothing once a
    // recording is under way. A press that came while the pipeline was not idle can still start a
    // recording on a later move.
    if (isBusy() || m_model.pipelineState() != PipelineState::idle())
        return;
    // The old result is cleared before startRecording(), so a refresh set off from within that
    // call finds none of it.
    m_demoResult.reset();
    m_outcome = DemoResultCard::Outcome::pending;
    m_awaitingOutcome = false;
    m_failure.clear();
    m_model.startRecording();
    refresh();
}

void DemoRecordButton::gestureEnded()
{
    // Whoever started the recording (this button or the hotkey), a release
    // here ends it.
    if (isRecording())
        m_model.stopAndTranscribe();
}

void DemoRecordButton::pipelineStateChanged()
{
    const PipelineState state = m_model.pipelineState();
    // The outcome is settled once for each card: refresh() sets the flag when it makes the card,
    // and the first done or error state clears it.
    if (m_awaitingOutcome && (state.isDone() || state.isError())) {
        // The command has ended: say what really happened to the shown item,
        // not what it was understood as.
        m_awaitingOutcome = false;
        // A cancel is judged by the final state alone. Any other type counts as added only if the
        // model has a saved id for entry 0: a done state without one is a failure.
        if (m_shownType == QStringLiteral("cancel")) {
            m_outcome = state.isDone() ? DemoResultCard::Outcome::cancelled : DemoResultCard::Outcome::failed;
        } else {
            m_outcome = m_model.savedItemIdForEntry(0) ? DemoResultCard::Outcome::added
                                                       : DemoResultCard::Outcome::failed;
        }
        // Copied because the pipeline may move on while refresh() still shows the reason.
        m_failure = m_outcome == DemoResultCard::Outcome::failed ? state.text() : QString();
        // The card may already be gone; the outcome kept in m_outcome then serves the line that
        // replaces it.
        if (m_card)
            m_card->setOutcome(m_outcome);
    }
    if (isProcessing())
        m_spin.start();
    else
        m_spin.stop();
    // Comes after the outcome is settled, as refresh() picks the line's words and colour from it.
    refresh();
}

// Safe to repeat, as the constructor, model and hotkey signals, and font or palette changes all
// end here. With a result the card is shown, with a line only for a failure; without one the card
// goes and the line tells the last outcome or what was heard.
void DemoRecordButton::refresh()
{
    const QPalette& pal = palette();
    const OptionalProcessedResult result = m_model.lastProcessedResult();
    m_line->setFont(style::captionFont(font()));
    if (result) {
        // The card has room for one item: the first of a list, or the result itself when the list
        // is missing or empty.
        const ProcessedResult item = result->items && !result->items->empty() ? result->items->front() : *result;
        if (!m_card) {
            m_card = new DemoResultCard(item, this);
            // Index 0 puts the card above the line and the hint.
            m_layout->insertWidget(0, m_card, 0, Qt::AlignHCenter);
            // Title and type are copied because they are still needed once the model has dropped
            // the result and the card is deleted.
            m_demoResult = item.title;
            m_shownType = item.type;
            m_outcome = DemoResultCard::Outcome::pending;
            m_failure.clear();
            // A result published after its command ended has nothing to wait for.
            m_awaitingOutcome = !(m_model.pipelineState().isDone() || m_model.pipelineState().isError());
            m_card->setOutcome(m_outcome);
            m_card->show();
        } else {
            // Only the card's item changes: the remembered title, type and outcome stay as taken
            // when the card was made.
            m_card->setItem(item);
        }
        if (m_outcome == DemoResultCard::Outcome::failed) {
            // Without a reason the trailing ": " is cut off, leaving "Not added"; with one it
            // reads "Not added: " and the reason.
            setLine(m_failure.isEmpty() ? failurePrefix().chopped(2) : failurePrefix() + m_failure);
            m_line->setStyleSheet(QStringLiteral("color: %1").arg(style::tint(style::Tint::red, pal).name()));
            m_line->show();
        } else {
            m_line->hide();
        }
    } else {
        if (m_card) {
            // Hiding takes the card out of the layout's size at once, while deleteLater() leaves
            // the deletion to the event loop.
            m_card->hide();
            m_card->deleteLater();
            m_card = nullptr;
        }
        const PipelineState state = m_model.pipelineState();
        // Needs a title and a settled outcome; otherwise the line falls back to the words heard,
        // if the pipeline is not idle.
        if (m_demoResult && !m_awaitingOutcome && m_outcome != DemoResultCard::Outcome::pending) {
            QString prefix;
            QColor color;
            switch (m_outcome) {
            case DemoResultCard::Outcome::added:
                prefix = QStringLiteral("Added: ");
                color = style::tint(style::Tint::green, pal);
                break;
            case DemoResultCard::Outcome::cancelled:
                prefix = QStringLiteral("Cancelled: ");
                color = style::tint(style::Tint::green, pal);
                break;
            // Only a failure gets here, as the condition above has ruled out pending.
            default:
                prefix = failurePrefix();
                color = style::tint(style::Tint::red, pal);
                break;
            }
            setLine(prefix + *m_demoResult);
            m_line->setStyleSheet(QStringLiteral("color: %1").arg(color.name()));
            m_line->show();
        } else if (!m_model.lastTranscription().isEmpty() && state != PipelineState::idle()) {
            setLine(QStringLiteral("Heard: \"%1\"").arg(m_model.lastTranscription()));
            m_line->setStyleSheet(QStringLiteral("color: %1").arg(style::secondaryText(pal).name()));
            m_line->show();
        } else {
            m_line->hide();
        }
    }

    m_hint->setFont(style::caption2Font(font()));
    // The colour is written into the style sheet as a fixed value, so it has to be set again when
    // the palette changes.
    m_hint->setStyleSheet(QStringLiteral("color: %1").arg(style::tertiaryText(pal).name()));
    m_hint->setText(QStringLiteral("or use your hotkey: ") + HotkeyManager::shared().shownKey());
    // No hotkey on this desktop: the step above says so, and no key is offered.
    m_hint->setVisible(!isRecording() && !isProcessing() && HotkeyManager::shared().notice().isEmpty());
    // The capsule's height depends on the font, so its margin is worked out anew before the layout
    // is measured.
    m_layout->setContentsMargins(0, capsuleHeight() + stackSpacing, 0, 0);
    // The step's layout must make room for a card or line that just came.
    setMinimumHeight(m_layout->sizeHint().height());
    updateGeometry();
    update();
}

QString DemoRecordButton::failurePrefix() const
{
    return m_shownType == QStringLiteral("cancel") ? QStringLiteral("Not cancelled: ") : QStringLiteral("Not added: ");
}

void DemoRecordButton::setLine(const QString& text)
{
    m_fullLine = text;
    m_line->setToolTip(plainToolTip(text));
    // Measured with the label's own font, so refresh() must set that font before it calls here.
    // Text wider than 360 + 20 = 380 pixels ends in an ellipsis.
    m_line->setText(QFontMetrics(m_line->font()).elidedText(text, Qt::ElideRight, DemoResultCard::maximumWidth + 20));
}

void DemoRecordButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        refresh();
}

void DemoRecordButton::mousePressEvent(QMouseEvent* event)
{
    // The widget also covers the card and lines, so a press there must not start a recording.
    if (event->button() != Qt::LeftButton || !capsuleRect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Set even if gestureChanged() starts nothing, so that later moves can try again.
    m_pressed = true;
    gestureChanged();
}

void DemoRecordButton::mouseMoveEvent(QMouseEvent* event)
{
    // Every movement while held counts, inside the capsule or not.
    if (m_pressed)
        gestureChanged();
    else
        QWidget::mouseMoveEvent(event);
}

void DemoRecordButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Without the m_pressed check, a release that belongs to no press on the capsule could stop a
    // recording begun by the hotkey.
    if (!m_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    gestureEnded();
}

void DemoRecordButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRect capsule = capsuleRect();
    const QColor red = style::tint(style::Tint::red, pal);
    QColor fill = isRecording() ? red : style::accent(pal);
    fill.setAlphaF(isRecording() ? 0.15 : 0.1);
    QPainterPath shape;
    // A radius of half the height makes both ends half circles.
    shape.addRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
    painter.fillPath(shape, fill);

    const QColor ink = style::primaryText(pal);
    // QRect::center() gives whole pixels: for a capsule 31 high it is 15, though the middle is
    // 15.5. The added 0.5 puts the mark at 15 - 6 + 0.5 = 9.5.
    const QRectF mark(capsule.left() + paddingH, capsule.center().y() - markSide / 2.0 + 0.5, markSide, markSide);
    const QString kind = leadingMark();
    if (kind == QStringLiteral("dot")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(red);
        painter.drawEllipse(QRectF(mark.center().x() - dotSide / 2.0, mark.center().y() - dotSide / 2.0, dotSide, dotSide));
    } else if (kind == QStringLiteral("spinner")) {
        QPen pen(style::secondaryText(pal), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negative start turns
        // the spinner clockwise. The arc covers 270 degrees, and the inset of 1.5 keeps the 1.6
        // wide stroke inside the mark.
        painter.drawArc(mark.adjusted(1.5, 1.5, -1.5, -1.5), -m_spinAngle * 16, 270 * 16);
    } else {
        SymbolIcon::paint(painter, kind, ink, mark);
    }
    painter.setFont(labelFont());
    painter.setPen(ink);
    // For a capsule 130 wide at x = 135, the mark ends at 163 and the text starts at 169.
    const QRect text(int(mark.right()) + markSpacing, capsule.top(), capsule.right() - int(mark.right()) - markSpacing,
                     capsule.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label());
}

} // namespace kestrin
