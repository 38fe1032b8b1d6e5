#include "app/views/walkthrough/ModelStep.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PlainText.h"
#include "app/views/walkthrough/OnboardingSymbol.h"
#include "core/modelmanager/ModelManager.h"
#include "core/modelmanager/STTEngine.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace style = onboardingstyle;
using Tint = style::Tint;

namespace {

// A block of the step's column: a row that starts with the block's title
// (the rest of the row is the caller's) and room for lines below it.
struct Block {
    QVBoxLayout* lines;
    QHBoxLayout* row;
};

Block addBlock(StepPage& page, const QString& title)
{
    QFont titleFont = style::captionFont(page.font());
    titleFont.setWeight(QFont::Medium);
    auto* block = new QWidget;
    block->setFixedWidth(StepPage::textWidth);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(title);
    label->setFont(titleFont);
    label->setStyleSheet(StepPage::colorCss(style::primaryText(page.palette())));
    row->addWidget(label);
    row->addStretch(1);
    lines->addLayout(row);
    page.layout()->addWidget(block, 0, Qt::AlignHCenter);
    return {lines, row};
}

// What the step is doing, said in words that stay true in every state: a
// model already on disk is loaded, not downloaded.
QString bodyText(const ModelLifecycleState& state)
{
    switch (state.stateCase()) {
    case ModelLifecycleState::Case::ready:
        return QStringLiteral("The language model that turns your voice into structured events, todos, and reminders "
                              "is ready.");
    case ModelLifecycleState::Case::downloaded:
    case ModelLifecycleState::Case::loading:
        return QStringLiteral("Loading the language model that turns your voice into structured events, todos, and "
                              "reminders.");
    case ModelLifecycleState::Case::error:
        return QStringLiteral("The language model that turns your voice into structured events, todos, and "
                              "reminders could not be set up.");
    case ModelLifecycleState::Case::notDownloaded:
    case ModelLifecycleState::Case::downloading:
        break;
    }
    return QStringLiteral("Downloading the language model that turns your voice into structured events, todos, and "
                          "reminders. This is a one-time setup.");
}

} // namespace

ModelStep::ModelStep(AppViewModel& viewModel, QWidget& window)
    : m_viewModel(viewModel)
    , m_window(window)
{
    connect(&m_viewModel.modelManager(), &ModelManager::llmStateChanged, this, [this](const ModelLifecycleState& state) {
        // A model unloaded while the step waits (the computer went to sleep)
        // is on disk and loads again on request: the step offers that.
        if (state.stateCase() == ModelLifecycleState::Case::downloaded)
            m_modelUnloaded = m_modelWasReady;
        else
            m_modelUnloaded = false;
        m_modelWasReady = state.stateCase() == ModelLifecycleState::Case::ready;
        refresh();
        emit stateChanged();
    });
    m_modelWasReady = m_viewModel.modelManager().llmState().stateCase() == ModelLifecycleState::Case::ready;
}

void ModelStep::forgetPage()
{
    m_body = nullptr;
    m_status = nullptr;
    m_error = nullptr;
    m_progress = nullptr;
    m_spinner = nullptr;
}

void ModelStep::build(StepPage& page)
{
    const QPalette& pal = page.palette();
    const QFont font = page.font();
    const int textWidth = StepPage::textWidth;
    page.addIcon(QStringLiteral("arrow.down.circle.fill"), style::tint(Tint::purple, pal));
    page.addTitle(QStringLiteral("Setting Up Language Model"));
    m_body = page.addBody(bodyText(m_viewModel.modelManager().llmState()));

    const Block model = addBlock(page, QStringLiteral("Language Model"));
    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("modelStatus"));
    status->setFont(style::caption2Font(font));
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // One line: a long message is cut short, never wrapped.
    status->setMaximumWidth(textWidth - 110);
    model.row->addWidget(status);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("modelProgress"));
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    model.lines->addWidget(progress);
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("modelSpinner"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 6);
    model.lines->addWidget(spinner, 0, Qt::AlignLeft);
    // A failure's message in full: it says what to do about it.
    auto* failure = new QLabel;
    failure->setObjectName(QStringLiteral("modelError"));
    failure->setFont(style::caption2Font(font));
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    failure->setFixedWidth(textWidth);
    failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    model.lines->addWidget(failure);
    m_error = failure;
    m_status = status;
    m_progress = progress;
    m_spinner = spinner;

    // The speech block says which engine turns speech into text.
    const Block speech = addBlock(page, QStringLiteral("Voice Recognition"));
    const QColor green = style::tint(Tint::green, pal);
    const int markSide = QFontMetrics(style::caption2Font(font)).height() - 2;
    speech.row->addWidget(new OnboardingSymbol(QStringLiteral("checkmark.circle.fill"), green, markSide));
    auto* engine = new QLabel(STTEngine(STTEngine::apple).displayName());
    engine->setFont(style::caption2Font(font));
    engine->setStyleSheet(StepPage::colorCss(green));
    speech.row->addWidget(engine);
    auto* caption = new QLabel(QStringLiteral("Speech is turned into text by the system speech engine built into "
                                              "Kestrin. For better accuracy, you can switch to an on-device Whisper "
                                              "model in Settings."));
    caption->setFont(style::caption2Font(font));
    caption->setStyleSheet(StepPage::colorCss(style::secondaryText(pal)));
    caption->setWordWrap(true);
    caption->setMinimumHeight(caption->heightForWidth(textWidth));
    speech.lines->addWidget(caption);

    refresh();
}

QString ModelStep::statusText() const
{
    return m_status ? m_status->text() : QString();
}

QString ModelStep::errorText() const
{
    return m_error && !m_error->isHidden() ? m_error->text() : QString();
}

void ModelStep::refresh()
{
    if (!m_status)
        return;
    const QPalette& pal = m_window.palette();
    const ModelLifecycleState state = m_viewModel.modelManager().llmState();
    QString text;
    QColor color = style::secondaryText(pal);
    bool bar = false;
    double progress = 0.0;
    switch (state.stateCase()) {
    case ModelLifecycleState::Case::notDownloaded:
        text = QStringLiteral("Waiting...");
        break;
    case ModelLifecycleState::Case::downloading:
        progress = state.progress();
        // A report that is no number shows nothing rather than a wrong figure.
        if (std::isfinite(progress)) {
            const double clamped = std::clamp(progress, 0.0, 1.0);
            text = QString::number(int(std::trunc(clamped * 100.0))) + u'%';
            bar = progress > 0.0;
        }
        break;
    case ModelLifecycleState::Case::downloaded:
        text = QStringLiteral("Downloaded");
        color = style::tint(Tint::green, pal);
        break;
    case ModelLifecycleState::Case::loading:
        text = QStringLiteral("Loading...");
        color = style::tint(Tint::orange, pal);
        break;
    case ModelLifecycleState::Case::ready:
        text = QStringLiteral("\u2713 Ready");
        color = style::tint(Tint::green, pal);
        break;
    case ModelLifecycleState::Case::error:
        text = QStringLiteral("Failed");
        color = style::tint(Tint::red, pal);
        break;
    }
    if (m_body) {
        m_body->setText(bodyText(state));
        m_body->setMinimumHeight(m_body->heightForWidth(StepPage::textWidth));
    }
    const bool failed = state.stateCase() == ModelLifecycleState::Case::error;
    m_error->setText(failed ? state.message() : QString());
    m_error->setStyleSheet(StepPage::colorCss(style::tint(Tint::red, pal)));
    m_error->setMinimumHeight(failed ? m_error->heightForWidth(StepPage::textWidth) : 0);
    m_error->setVisible(failed);
    const QFontMetrics fm(m_status->font());
    m_status->setToolTip(plainToolTip(text));
    m_status->setText(fm.elidedText(text, Qt::ElideRight, m_status->maximumWidth()));
    m_status->setStyleSheet(StepPage::colorCss(color));
    m_progress->setVisible(bar);
    m_progress->setValue(bar ? int(std::min(progress, 1.0) * 1000.0) : 0);
    m_spinner->setVisible(state.stateCase() == ModelLifecycleState::Case::loading);
}

void ModelStep::addNavigation(const AddNavigationButton& add, const std::function<void()>& toReady,
                              const std::function<void()>& withoutModel)
{
    const auto state = m_viewModel.modelManager().llmState().stateCase();
    if (state == ModelLifecycleState::Case::ready) {
        add(QStringLiteral("Continue"), true, toReady);
    } else if (state == ModelLifecycleState::Case::error) {
        // Without a network the model may never come: the user can still
        // start Kestrin, whose panel then offers the model's setup.
        add(QStringLiteral("Continue Without Model"), false, withoutModel);
        add(QStringLiteral("Retry"), true, [this] { startModelDownload(); });
    } else if (state == ModelLifecycleState::Case::downloaded && m_modelUnloaded) {
        add(QStringLiteral("Load Model"), true, [this] { m_viewModel.loadLLMModel(); });
    }
}

void ModelStep::startModelDownload()
{
    ModelManager& manager = m_viewModel.modelManager();
    const ModelLifecycleState state = manager.llmState();
    switch (state.stateCase()) {
    case ModelLifecycleState::Case::ready:
    case ModelLifecycleState::Case::loading:
        // The application model holds the model or is loading it.
        return;
    case ModelLifecycleState::Case::downloading:
        // A running download's files are not complete until it ends, and it
        // reports its own end: never load them from under it.
        return;
    default:
        break;
    }
    // After a failed download, Retry downloads again: whatever lies in the
    // folder is what the failure left. After a failed load of a complete
    // download, Retry loads again.
    const bool downloadFailed = state.stateCase() == ModelLifecycleState::Case::error
                                && manager.llmDownloadState().stateCase() == DownloadState::Case::error;
    if (!downloadFailed && manager.isLLMModelDownloaded()) {
        manager.setLlmState(ModelLifecycleState::downloaded());
        emit manager.llmModelDownloaded();
        return;
    }
    runModelDownload();
}

QCoro::Task<> ModelStep::runModelDownload()
{
    // The model manager keeps the view informed through llmState; its failure
    // is shown there, so it is not passed on.
    ModelManager* manager = &m_viewModel.modelManager();
    try {
        co_await manager->downloadLLMModel();
    } catch (const std::exception&) {
    }
}

} // namespace kestrin
