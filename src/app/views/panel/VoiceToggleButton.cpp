/*
 * Shows the state of the pipeline and the speech model in a clickable capsule and starts or stops
 * recording through the view model. look() derives one value from the model on demand, and the
 * symbol, text, colours, leading width and painting all follow from it, so no copy of the state
 * can go stale. Model signals lead to refresh(), which brings the enabled flag, spinner timer,
 * geometry and cut-text flag in line; a pipeline change first resets the pulse. The spinner timer
 * and the pulse animation only change a number and ask for a repaint.
 */
#include "app/views/panel/VoiceToggleButton.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/paper/PlainText.h"
#include "app/views/paper/SymbolIcon.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace kestrin {

namespace {

constexpr int kSymbolSize = 11;  // the caption text style
constexpr int kSmallSymbol = 10; // caption2
// Twelve steps of 80 ms make one turn in 960 ms.
constexpr int kSpinnerStepMs = 80;
constexpr int kSpinnerSteps = 12;

} // namespace

VoiceToggleButton::VoiceToggleButton(AppViewModel& model, QWidget* parent)
    : QAbstractButton(parent)
    , m_model(model)
    , m_hover(new PaperTransition(this, 100))
    , m_spinner(new QTimer(this))
{
    // Tab alone gives focus, a click does not; paintEvent() relies on this when it draws the ring
    // for any focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_spinner->setInterval(kSpinnerStepMs);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerStep = (m_spinnerStep + 1) % kSpinnerSteps;
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &VoiceToggleButton::toggle);
    // A pipeline change has its own slot because it restarts the pulse. The other signals go to
    // refresh(), which leaves a running pulse undisturbed.
    connect(&m_model, &AppViewModel::pipelineStateChanged, this, &VoiceToggleButton::pipelineStateChanged);
    connect(&m_model, &AppViewModel::objectWillChange, this, &VoiceToggleButton::refresh);
    ModelManager& manager = m_model.modelManager();
    connect(&manager, &ModelManager::whisperStateChanged, this, &VoiceToggleButton::refresh);
    connect(&manager, &ModelManager::selectedSTTEngineChanged, this, &VoiceToggleButton::refresh);
    repaintOnSchemeChange(this);
    refresh();
}

VoiceToggleButton::~VoiceToggleButton() = default;

// The speech model matters only while the pipeline is idle; in the other states the pipeline alone
// decides. Loading and downloading are tested before isSTTReady(), so a Whisper model on its way
// shows its progress and not "Setup needed". Another engine skips the Whisper state altogether.
// Pipeline cases not named here count as busy.
VoiceToggleButton::Look VoiceToggleButton::look() const
{
    switch (m_model.pipelineState().kind()) {
    case PipelineState::Case::idle: {
        const ModelManager& manager = m_model.modelManager();
        if (manager.selectedSTTEngine().isWhisper()) {
            const auto whisper = manager.whisperState().stateCase();
            if (whisper == ModelLifecycleState::Case::loading)
                return Look::loadingModel;
            if (whisper == ModelLifecycleState::Case::downloading)
                return Look::downloading;
        }
        return m_model.isSTTReady() ? Look::ready : Look::setupNeeded;
    }
    case PipelineState::Case::recording:
        return Look::recording;
    case PipelineState::Case::done:
        return Look::done;
    case PipelineState::Case::error:
        return Look::error;
    default:
        return Look::busy;
    }
}

QString VoiceToggleButton::symbol() const
{
    switch (look()) {
    case Look::ready:
        return QStringLiteral("mic");
    case Look::setupNeeded:
        return QStringLiteral("arrow.down.circle");
    case Look::done:
        return QStringLiteral("checkmark");
    case Look::error:
        return QStringLiteral("exclamationmark.triangle");
    default:
        return {};
    }
}

QString VoiceToggleButton::text() const
{
    switch (look()) {
    case Look::loadingModel:
        return QStringLiteral("Loading model...");
    case Look::downloading:
        return QStringLiteral("Downloading...");
    case Look::ready:
        return m_hotkeyText;
    case Look::setupNeeded:
        return QStringLiteral("Setup needed");
    case Look::recording:
        return QStringLiteral("Recording...");
    default:
        // Done, error and busy take their words from the pipeline.
        return m_model.pipelineState().statusText();
    }
}

QColor VoiceToggleButton::textColor() const
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    switch (look()) {
    case Look::ready:
        return PaperTheme::mix(PaperTheme::inkTertiary(scheme), PaperTheme::inkSecondary(scheme), m_hover->value());
    case Look::setupNeeded:
        return PaperTheme::reminderAccent(scheme);
    case Look::recording:
        return PaperTheme::recordingRed(scheme);
    default:
        return PaperTheme::inkSecondary(scheme);
    }
}

// These three looks must stay the ones that leadingWidth() leaves to its default, or the text
// would start at the wrong distance from the spokes.
bool VoiceToggleButton::showsSpinner() const
{
    const Look l = look();
    return l == Look::loadingModel || l == Look::downloading || l == Look::busy;
}

// Names the same two states that toggle() acts on. An idle pipeline takes clicks even while the
// look is loadingModel, downloading or setupNeeded, so startRecording() can be called without a
// ready model.
bool VoiceToggleButton::isClickable() const
{
    const auto kind = m_model.pipelineState().kind();
    return kind == PipelineState::Case::idle || kind == PipelineState::Case::recording;
}

void VoiceToggleButton::setHotkeyText(const QString& text)
{
    if (text == m_hotkeyText)
        return;
    m_hotkeyText = text;
    refresh();
}

void VoiceToggleButton::toggle()
{
    switch (m_model.pipelineState().kind()) {
    case PipelineState::Case::recording:
        m_model.stopAndTranscribe();
        break;
    case PipelineState::Case::idle:
        m_model.startRecording();
        break;
    default:
        break;
    }
}

void VoiceToggleButton::pipelineStateChanged()
{
    const bool recording = m_model.pipelineState().kind() == PipelineState::Case::recording;
    // Stopping before the scale is reset makes each recording begin from a halo at rest. m_pulsing
    // is set even when animations are off; the scale then simply stays at 1.0.
    if (m_pulse)
        m_pulse->stop();
    m_pulseScale = 1.0;
    m_pulsing = recording;
    if (recording && PaperTheme::animationsEnabled()) {
        if (!m_pulse) {
            // One full swell and shrink per loop, eased at both ends.
            m_pulse = new QVariantAnimation(this);
            m_pulse->setStartValue(0.0);
            m_pulse->setEndValue(1.0);
            m_pulse->setDuration(2 * pulseHalfPeriodMs);
            m_pulse->setLoopCount(-1);
            connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                const qreal phase = v.toReal();
                // The cosine makes the loop end where it began, so there is no jump: phase 0 gives
                // 1.0, 0.25 gives 1.3, 0.5 gives the peak of 1.6, and 1 is back at 1.0.
                m_pulseScale = 1.0 + (pulsePeak - 1.0) * (1.0 - std::cos(2.0 * std::numbers::pi * phase)) / 2.0;
                update();
            });
        }
        m_pulse->start();
    }
    refresh();
}

// Has to run after anything that can alter look() or the hotkey text, since the enabled flag,
// accessible name and timer are not computed on demand. The cut flag is judged at the present
// width; if the layout then resizes the capsule, resizeEvent() judges it again.
void VoiceToggleButton::refresh()
{
    setEnabled(isClickable());
    setAccessibleName(text());
    refreshSpinner();
    updateGeometry();
    update();
    noteTextCut();
}

// The room left for the text: a ready capsule 100 wide has 100 - 16 - 11 - 4 = 69. In a very
// narrow capsule the result can be negative, and any text then counts as cut.
qreal VoiceToggleButton::textWidth() const
{
    return width() - 2 * horizontalPadding - leadingWidth() - spacing;
}

QString VoiceToggleButton::shownText() const
{
    return QFontMetricsF(PaperTheme::tiny()).elidedText(text(), Qt::ElideRight, textWidth());
}

bool VoiceToggleButton::isTextCut() const
{
    return QFontMetricsF(PaperTheme::tiny()).horizontalAdvance(text()) > textWidth();
}

// Empty only when the text fits and no tooltip was set; event() takes that as nothing to show.
QString VoiceToggleButton::shownToolTip() const
{
    const QString tip = toolTip();
    if (!isTextCut() || tip.isEmpty())
        return isTextCut() ? plainToolTip(text()) : tip;
    // Qt judges a tooltip's format by its first line: a tooltip already
    // escaped as markup takes the status in the same form, not a plain line
    // before it that would leave the markup to show as tags.
    if (Qt::mightBeRichText(tip))
        return Qt::convertFromPlainText(text(), Qt::WhiteSpaceNormal) + tip;
    return plainToolTip(text() + u'\n' + tip);
}

// Builds the tooltip when it is asked for, so it matches the width and state of that moment.
// Returning true keeps the base class from showing the bare toolTip(); ignoring the event when
// there is nothing to say lets a parent widget answer it.
bool VoiceToggleButton::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString tip = shownToolTip();
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        }
        return true;
    }
    return QAbstractButton::event(event);
}

void VoiceToggleButton::noteTextCut()
{
    const bool cut = isTextCut();
    if (cut == m_textCut)
        return;
    // Stored before the signal, so a slot that resizes the capsule and leads back here compares
    // with the new value and does not set off the same signal again.
    m_textCut = cut;
    emit textCutChanged(cut);
}

void VoiceToggleButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    noteTextCut();
}

// May be called at any time and as often as needed. The isActive() test matters: starting a
// running timer begins its interval anew, so refreshes less than 80 ms apart would hold the
// spinner still.
void VoiceToggleButton::refreshSpinner()
{
    const bool spin = showsSpinner() && isVisible() && PaperTheme::animationsEnabled();
    if (spin && !m_spinner->isActive())
        m_spinner->start();
    else if (!spin && m_spinner->isActive())
        m_spinner->stop();
}

void VoiceToggleButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    // Visibility is part of the spinner's condition, so it is checked again on show and on hide; a
    // hidden capsule does not keep the timer waking.
    refreshSpinner();
}

void VoiceToggleButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    refreshSpinner();
}

void VoiceToggleButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    m_hover->setTarget(true);
    QAbstractButton::enterEvent(event);
}

void VoiceToggleButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    m_hover->setTarget(false);
    QAbstractButton::leaveEvent(event);
}

// Shared by sizeHint(), textWidth() and paintEvent(), so the measured room and the drawn mark
// agree. It varies with the look, from 10 to 16, which is why refresh() also updates the geometry.
int VoiceToggleButton::leadingWidth() const
{
    switch (look()) {
    case Look::recording:
        return pulseBox;
    case Look::done:
    case Look::error:
        return kSmallSymbol;
    case Look::ready:
    case Look::setupNeeded:
        return kSymbolSize;
    default:
        return spinnerSize;
    }
}

// While recording, the width is 16 + 16 + 4 = 36 plus the text. The height never falls below 16 +
// 6 = 22, whatever the look, so the capsule does not change height when the pulse appears.
QSize VoiceToggleButton::sizeHint() const
{
    const QFontMetricsF fm(PaperTheme::tiny());
    const qreal textWidth = fm.horizontalAdvance(text());
    const qreal height = std::max<qreal>(pulseBox, fm.height()) + 2 * verticalPadding;
    return {int(std::ceil(2 * horizontalPadding + leadingWidth() + spacing + textWidth)), int(std::ceil(height))};
}

QSize VoiceToggleButton::minimumSizeHint() const
{
    // The texts give up width before the mark beside them: down to an
    // ellipsis, never to nothing.
    const QFontMetricsF fm(PaperTheme::tiny());
    const QSize full = sizeHint();
    const int least = int(std::ceil(2 * horizontalPadding + leadingWidth() + spacing + fm.horizontalAdvance(QStringLiteral("M…"))));
    // A text shorter than the sample keeps its own full width as the minimum, so the minimum never
    // exceeds the size hint.
    return {std::min(full.width(), least), full.height()};
}

void VoiceToggleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const Look l = look();
    const QRectF capsule(rect());
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    // The recording tint wins over the hover fill, so hovering does not alter the background
    // during a recording.
    if (l == Look::recording)
        p.fillPath(shape, PaperTheme::faded(PaperTheme::recordingRed(scheme), 0.1));
    else if (m_hover->value() > 0)
        p.fillPath(shape, PaperTheme::faded(PaperTheme::inkTertiary(scheme), 0.2 * m_hover->value()));
    // Only the keyboard gives the capsule focus.
    if (hasFocus())
        PaperTheme::paintFocusRing(p, capsule, capsule.height() / 2, scheme);

    const qreal midY = capsule.center().y();
    const qreal lead = leadingWidth();
    const qreal x = horizontalPadding;
    if (l == Look::recording) {
        const QPointF centre(x + pulseBox / 2.0, midY);
        const QColor red = PaperTheme::recordingRed(scheme);
        p.setPen(Qt::NoPen);
        p.setBrush(PaperTheme::faded(red, 0.3));
        // The radius runs from 7 at rest to 11.2 at the peak. The halo then leaves its 16-wide box
        // and reaches x = 27.2, just short of the text at 28.
        const qreal halo = haloSize * m_pulseScale / 2.0;
        p.drawEllipse(centre, halo, halo);
        p.setBrush(red);
        p.drawEllipse(centre, dotSize / 2.0, dotSize / 2.0);
    } else if (showsSpinner()) {
        // Twelve spokes, the brightest turning with the step.
        const QPointF centre(x + spinnerSize / 2.0, midY);
        const QColor ink = PaperTheme::inkSecondary(scheme);
        for (int i = 0; i < kSpinnerSteps; ++i) {
            const qreal angle = 2.0 * std::numbers::pi * i / kSpinnerSteps;
            // Counts how many steps ago a spoke was the brightest. At step 3, spoke 3 has age 0
            // and full opacity, spoke 2 has age 1 and 0.93, and spoke 4 has age 11 and 0.23.
            // Adding kSpinnerSteps keeps the remainder from going negative.
            const int age = (m_spinnerStep - i + kSpinnerSteps) % kSpinnerSteps;
            QPen pen(PaperTheme::faded(ink, 1.0 - 0.07 * age), 1.2, Qt::SolidLine, Qt::RoundCap);
            p.setPen(pen);
            // Angle 0 points up and, as y grows downwards, angles run clockwise: spoke 3 of 12 is
            // at 90 degrees and points right.
            const QPointF dir(std::sin(angle), -std::cos(angle));
            p.drawLine(centre + dir * (spinnerSize * 0.22), centre + dir * (spinnerSize * 0.48));
        }
    } else {
        QColor color;
        switch (l) {
        case Look::ready:
            color = PaperTheme::mix(PaperTheme::inkSecondary(scheme), PaperTheme::ink(scheme), m_hover->value());
            break;
        case Look::done:
            color = PaperTheme::todoAccent(scheme);
            break;
        default:
            color = PaperTheme::reminderAccent(scheme);
            break;
        }
        SymbolIcon::paint(p, symbol(), color, QRectF(x, midY - lead / 2.0, lead, lead));
    }

    // The width is the same sum as textWidth(), so the text elided by shownText() fits this
    // rectangle.
    const QRectF textRect(x + lead + spacing, 0, capsule.width() - x - lead - spacing - horizontalPadding, capsule.height());
    p.setFont(PaperTheme::tiny());
    // Needed after the recording branch, which leaves the painter without a pen.
    p.setPen(textColor());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace kestrin
