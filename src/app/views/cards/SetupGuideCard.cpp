/*
 * Reduces the engine choice and the two model states to one Look, then copies that Look into a
 * fixed set of child widgets. The mapping is a static function without side effects, so it can be
 * checked without building a card. Signals from the model manager lead to refresh(), which reads
 * all three inputs again instead of relying on what a signal carries. Children are created once
 * and afterwards only change their text, value or visibility.
 */
#include "app/views/cards/SetupGuideCard.h"

#include "app/model/AppViewModel.h"
#include "app/views/cards/CardLabel.h"
#include "app/views/cards/CardSymbol.h"
#include "app/views/cards/SetupProgressBar.h"
#include "app/views/paper/BusySpinner.h"
#include "app/views/paper/CapsuleButton.h"
#include "app/views/paper/PaperTheme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

using Case = ModelLifecycleState::Case;

// Busy covers both downloading and loading, but only a download can have a fraction, so a loading
// model gets the spinner without a bar.
bool isBusy(const ModelLifecycleState& state)
{
    return state.stateCase() == Case::downloading || state.stateCase() == Case::loading;
}

// The fraction of a download under way, when it has begun to move. A report
// that is not a finite number counts as not begun.
std::optional<double> movingFraction(const ModelLifecycleState& state)
{
    if (state.stateCase() != Case::downloading)
        return std::nullopt;
    const double p = state.progress();
    // At exactly 0 there is no bar yet, only the spinner; at 0.001 the bar appears, with "0%"
    // beside it.
    if (!std::isfinite(p) || p <= 0)
        return std::nullopt;
    return std::min(p, 1.0);
}

} // namespace

SetupGuideCard::Look SetupGuideCard::lookFor(STTEngine engine, const ModelLifecycleState& whisper,
                                            const ModelLifecycleState& llm)
{
    // With any engine other than Whisper the Whisper state is ignored throughout: its download
    // neither turns the spinner on nor fills the bar.
    const bool speech = engine.isWhisper();
    const Case w = whisper.stateCase();
    const Case l = llm.stateCase();
    Look look;
    look.busy = (speech && isBusy(whisper)) || isBusy(llm);
    // The bar prefers the speech model's fraction and takes the language model's when there is
    // none. This choice is separate from the text below: with speech loading and the language
    // model downloading at 0.5, the header says "Loading speech model" while the bar stands at
    // 50%.
    look.progress = speech ? movingFraction(whisper) : std::nullopt;
    if (!look.progress)
        look.progress = movingFraction(llm);

    const QString setupNeeded = QStringLiteral("Model setup needed");
    // The order of the branches is the priority: speech activity or a speech error hides whatever
    // the language model is doing. A speech model that is merely not downloaded ranks below all of
    // that, and is named only once the language model is downloaded or ready.
    if (speech && w == Case::loading) {
        look.header = QStringLiteral("Loading speech model");
        look.message = QStringLiteral("Loading...");
    } else if (speech && w == Case::downloading) {
        look.header = QStringLiteral("Downloading speech model");
        look.message = QStringLiteral("Downloading speech model...");
    } else if (speech && w == Case::error) {
        look.header = QStringLiteral("Speech model error");
        look.message = QStringLiteral("Speech model: ") + whisper.message();
    } else if (l == Case::loading) {
        look.header = QStringLiteral("Loading language model");
        look.message = QStringLiteral("Loading...");
    } else if (l == Case::downloading) {
        look.header = QStringLiteral("Downloading language model");
        look.message = QStringLiteral("Downloading language model...");
    } else if (l == Case::error) {
        look.header = QStringLiteral("Language model error");
        look.message = QStringLiteral("Language model: ") + llm.message();
    } else if (l == Case::notDownloaded) {
        look.header = setupNeeded;
        look.message = QStringLiteral("Download the language model in Settings to automatically create items from voice.");
    } else if ((l == Case::downloaded || l == Case::ready) && speech && w == Case::notDownloaded) {
        look.header = setupNeeded;
        look.message = QStringLiteral("Download the speech model in Settings to enable voice input.");
    } else {
        // Reached when no branch above applies, for example with the language model downloaded and
        // an engine other than Whisper.
        look.header = setupNeeded;
        look.message = QStringLiteral("Open Settings to configure models.");
    }
    return look;
}

QString SetupGuideCard::percentText(double fraction)
{
    // NaN and both infinities become 0 here, and 1.5 becomes 1. Testing first matters because
    // clamping NaN would leave it NaN, and converting that to int is undefined.
    const double shown = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    // Rounds down, so "100%" appears only when the fraction has really reached 1: 0.999 gives 99%.
    return QStringLiteral("%1%").arg(int(std::floor(shown * 100.0)));
}

// The view model is held by reference and read again at each refresh, so it must outlive the
// card's use of it.
SetupGuideCard::SetupGuideCard(AppViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_spinner(new BusySpinner(this))
    // A symbol in a 14 px font fills about 16 px.
    , m_icon(new CardSymbol(QStringLiteral("arrow.down.circle"), 16, &PaperTheme::reminderAccent, this))
    , m_header(new CardLabel(QString(), PaperTheme::sectionHeader(), &PaperTheme::ink, 1, this))
    , m_message(new CardLabel(QString(), PaperTheme::tiny(), &PaperTheme::inkSecondary, 0, this))
    , m_progressRow(new QWidget(this))
    , m_bar(new SetupProgressBar(m_progressRow))
    , m_percent(new CardLabel(QString(), PaperTheme::tiny(), &PaperTheme::inkSecondary, 1, m_progressRow))
    , m_actionRow(new QWidget(this))
{
    setAccessibleName(QStringLiteral("Model setup"));
    CapsuleButton::Style style;
    style.font = PaperTheme::tiny();
    style.font.setWeight(QFont::Medium);
    style.tint = &PaperTheme::ink;
    style.textColor = &PaperTheme::ink;
    style.backgroundOpacity = 0.1;
    style.horizontalPadding = 10;
    style.verticalPadding = 4;
    // Made in the body because the style has to be filled in first; it must exist before the
    // action row's layout and the click connection below use it.
    m_settings = new CapsuleButton(QStringLiteral("Open Settings"), style, m_actionRow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_spinner, 0, Qt::AlignVCenter);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    header->addWidget(m_header, 1, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(m_message);

    auto* progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    progress->addWidget(m_bar, 1, Qt::AlignVCenter);
    // Wide enough for "100%", so the bar does not move as the number grows.
    m_percent->setFixedWidth(m_percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 2);
    progress->addWidget(m_percent, 0, Qt::AlignVCenter);
    column->addWidget(m_progressRow);

    auto* actions = new QHBoxLayout(m_actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    actions->addWidget(m_settings, 0, Qt::AlignVCenter);
    actions->addWidget(new CardLabel(QStringLiteral("Or use + to add manually"), PaperTheme::tiny(),
                                     &PaperTheme::inkTertiary, 1, m_actionRow),
                       1, Qt::AlignVCenter);
    column->addWidget(m_actionRow);

    connect(m_settings, &QAbstractButton::clicked, this, &SetupGuideCard::openSettingsRequested);

    // The manager announces a change before it makes it; its own signals
    // come after, so those are the ones to read the new state on.
    ModelManager& manager = m_viewModel.modelManager();
    connect(&manager, &ModelManager::selectedSTTEngineChanged, this, &SetupGuideCard::refresh);
    connect(&manager, &ModelManager::whisperStateChanged, this, &SetupGuideCard::refresh);
    connect(&manager, &ModelManager::llmStateChanged, this, &SetupGuideCard::refresh);
    // The header and message labels start out empty, so this first call gives them their text and
    // settles which rows are visible.
    refresh();
}

void SetupGuideCard::refresh()
{
    const ModelManager& manager = m_viewModel.modelManager();
    const Look look = lookFor(manager.selectedSTTEngine(), manager.whisperState(), manager.llmState());
    // Compared before m_look is overwritten; afterwards the two would always be equal.
    const bool changed = look != m_look;
    m_look = look;
    m_header->setText(look.header);
    m_message->setText(look.message);
    // The spinner and the icon share one place in the header, and exactly one of them is shown.
    // The action row goes with the icon, so "Open Settings" is not offered while a model is busy.
    m_spinner->setVisible(look.busy);
    m_icon->setVisible(!look.busy);
    m_actionRow->setVisible(!look.busy);
    // The row is shown before the bar gets its value, because the bar eases only while visible and
    // would otherwise jump to the first fraction.
    m_progressRow->setVisible(look.progress.has_value());
    if (look.progress) {
        m_bar->setValue(*look.progress);
        m_percent->setText(percentText(*look.progress));
    } else {
        // Empties the hidden bar, so the next download starts from 0 and not from where the last
        // one ended.
        m_bar->setValue(0);
    }
    // A new message can wrap to a different height and rows come and go, so the parent layout is
    // told to ask for the size again.
    if (changed)
        updateGeometry();
}

void SetupGuideCard::paintEvent(QPaintEvent*)
{
    PaperTheme::paintWarningCard(this, cornerRadius);
}

} // namespace kestrin
