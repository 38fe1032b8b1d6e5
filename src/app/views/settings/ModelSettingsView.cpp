/*
 * Builds the tab where the user picks a speech engine and downloads, deletes, retries or locates
 * the models behind it and the language model. Control runs in a loop: a click calls the model
 * manager or the application model, their change signals queue a refresh, and the refresh reads
 * the manager afresh and chooses one look for each row's badge. Click handlers therefore do not
 * touch the badges themselves. The query methods answer from the badges' summaries and the
 * widgets' own hidden flags, so they also work while the tab is not on screen. Helpers at the end
 * measure a folder and word its size.
 */
#include "app/views/settings/ModelSettingsView.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/PlainText.h"
#include "app/views/settings/SettingsButton.h"
#include "app/views/settings/SettingsLabel.h"
#include "app/views/settings/SettingsPage.h"
#include "app/views/settings/SettingsSection.h"
#include "app/views/settings/SettingsStyle.h"
#include "app/views/settings/StatusBadge.h"
#include "core/modelmanager/ModelManager.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace kestrin {

namespace {

using Tone = SettingsLabel::Tone;
using Style = SettingsLabel::Style;
using Case = ModelLifecycleState::Case;

constexpr int progressBarWidth = 100;
// The bar's range is finer than its input: whole percents are scaled up to it, so 42 % sets 42 *
// 1000 / 100 = 420.
constexpr int progressSteps = 1000;

// A small turning arc while something runs without a known progress.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(14, 14);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 80 ms make a full turn in just under a second; the
            // modulo keeps the angle in 0..330.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only between show and hide, so the spinners in badges that show another look
    // cause no repaints.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the pen, which is 2 wide and drawn half outside the outline;
        // without it the ring would be clipped at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(settingsstyle::separator(palette()), 2));
        p.drawEllipse(r);
        p.setPen(QPen(settingsstyle::secondaryText(palette()), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start
        // makes the arc turn clockwise, and its length is 100 degrees.
        p.drawArc(r, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Callers fill the row through the returned widget's layout(), so the layout set here must stay
// the widget's own.
QWidget* hbox(QWidget* parent, int spacing, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter)
{
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    l->setAlignment(align);
    return w;
}

} // namespace

// The trailing part of a model row: one of its looks at a time.
class ModelSettingsView::Badge : public QWidget {
public:
    // Creates the parts for all looks once, as children of the badge; later calls just switch
    // their visibility and texts. Each of the six parts that showOnly() walks over must exist
    // before the call at the end, because the pointers have no initial value.
    explicit Badge(QWidget* parent)
        : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

        // Progress column: a bar with its percentage, or a spinner with
        // "Starting..." until the first progress arrives.
        progress = new QWidget(this);
        auto* progressColumn = new QVBoxLayout(progress);
        progressColumn->setContentsMargins(0, 0, 0, 0);
        progressColumn->setSpacing(2);
        progressColumn->setAlignment(Qt::AlignRight);
        bar = new QProgressBar(progress);
        bar->setRange(0, progressSteps);
        bar->setTextVisible(false);
        bar->setFixedSize(progressBarWidth, 6);
        percent = new SettingsLabel({}, Tone::secondary, Style::caption2, progress);
        percent->setAlignment(Qt::AlignRight);
        progressColumn->addWidget(bar, 0, Qt::AlignRight);
        progressColumn->addWidget(percent, 0, Qt::AlignRight);
        starting = hbox(progress, 6);
        starting->layout()->addWidget(new Spinner(starting));
        starting->layout()->addWidget(new SettingsLabel(QStringLiteral("Starting..."), Tone::secondary, Style::caption, starting));
        progressColumn->addWidget(starting, 0, Qt::AlignRight);
        column->addWidget(progress, 0, Qt::AlignRight);

        loading = hbox(this, 6);
        loading->layout()->addWidget(new Spinner(loading));
        loading->layout()->addWidget(new SettingsLabel(QStringLiteral("Loading..."), Tone::secondary, Style::caption, loading));
        column->addWidget(loading, 0, Qt::AlignRight);

        // Check line: the state, and "Delete".
        check = hbox(this, 8);
        checkState = new StatusBadge(check);
        check->layout()->addWidget(checkState);
        deleteButton = new SettingsButton(QStringLiteral("Delete"), SettingsButton::Kind::plain, check);
        deleteButton->setTone(Tone::red);
        check->layout()->addWidget(deleteButton);
        column->addWidget(check, 0, Qt::AlignRight);
        note = new SettingsLabel(QStringLiteral("Without this, only manual add works"), Tone::tertiary, Style::caption2, this);
        column->addWidget(note, 0, Qt::AlignRight);

        // Error column.
        error = new QWidget(this);
        auto* errorColumn = new QVBoxLayout(error);
        errorColumn->setContentsMargins(0, 0, 0, 0);
        errorColumn->setSpacing(2);
        errorColumn->addWidget(new SettingsLabel(QStringLiteral("Error"), Tone::red, Style::caption, error), 0, Qt::AlignRight);
        errorMessage = new SettingsLabel({}, Tone::secondary, Style::caption2, error);
        errorMessage->setAlignment(Qt::AlignRight);
        // The same 200 pixels to which showError() shortens the message; change both together.
        errorMessage->setMaximumWidth(200);
        errorColumn->addWidget(errorMessage, 0, Qt::AlignRight);
        auto* errorButtons = hbox(error, 8);
        errorDelete = new SettingsButton(QStringLiteral("Delete"), SettingsButton::Kind::plain, errorButtons);
        errorDelete->setTone(Tone::red);
        errorButtons->layout()->addWidget(errorDelete);
        retry = new SettingsButton(QStringLiteral("Retry"), SettingsButton::Kind::bordered, errorButtons);
        errorButtons->layout()->addWidget(retry);
        errorColumn->addWidget(errorButtons, 0, Qt::AlignRight);
        column->addWidget(error, 0, Qt::AlignRight);

        download = new SettingsButton(QStringLiteral("Download"), SettingsButton::Kind::bordered, this);
        column->addWidget(download, 0, Qt::AlignRight);

        builtIn = new StatusBadge(this);
        builtIn->set(QStringLiteral("Built-in"), QStringLiteral("checkmark.circle.fill"), Tone::green);
        column->addWidget(builtIn, 0, Qt::AlignRight);
        // No part equals null, so this hides them all, and the badge stays blank until the first
        // refresh picks a look.
        showOnly(nullptr);
    }

    // Makes the looks exclusive: showing one part hides the other five. The note is a sibling of
    // the check line, not a child, so it has to be switched separately, and it reads withNote,
    // which must be set before this call.
    void showOnly(QWidget* part)
    {
        for (QWidget* w : std::initializer_list<QWidget*>{progress, loading, check, error, download, builtIn})
            w->setVisible(w == part);
        note->setVisible(part == check && withNote);
    }

    // Takes a fraction, not a percentage. 0.42 shows the bar with "42%"; 0.0 has no percentage and
    // shows the spinner; 0.004 already counts as progress and shows "0%".
    void showProgress(double value)
    {
        const std::optional<int> pct = percentage(value);
        bar->setVisible(pct.has_value());
        percent->setVisible(pct.has_value());
        starting->setVisible(!pct);
        if (pct) {
            bar->setValue(*pct * progressSteps / 100);
            percent->setText(QString::number(*pct) + u'%');
            summary = percent->text();
        } else {
            summary = QStringLiteral("Starting...");
        }
        showOnly(progress);
    }
    void showLoading()
    {
        summary = QStringLiteral("Loading...");
        showOnly(loading);
    }
    // The parameter hides the label member of the same name inside this method. It is stored first
    // because showOnly() decides from withNote whether the label appears.
    void showCheck(bool ready, bool note)
    {
        withNote = note;
        checkState->set(ready ? QStringLiteral("Ready") : QStringLiteral("Downloaded"),
                        QStringLiteral("checkmark.circle.fill"), ready ? Tone::green : Tone::secondary);
        summary = checkState->text();
        showOnly(check);
    }
    // The label gets one shortened line, while the tooltip and the summary keep the whole message.
    // With offerDelete false, Retry is the one button left in the column.
    void showError(const QString& message, bool offerDelete)
    {
        errorMessage->setText(errorMessage->fontMetrics().elidedText(message, Qt::ElideRight, 200));
        errorMessage->setToolTip(plainToolTip(message));
        errorDelete->setVisible(offerDelete);
        summary = QStringLiteral("Error: ") + message;
        showOnly(error);
    }
    // A disabled button stays visible, so the row keeps its look while another download blocks it;
    // the summary tells the two apart.
    void showDownload(bool enabled)
    {
        download->setEnabled(enabled);
        summary = enabled ? QStringLiteral("Download") : QStringLiteral("Download (disabled)");
        showOnly(download);
    }
    void showBuiltIn()
    {
        summary = QStringLiteral("Built-in");
        showOnly(builtIn);
    }

    // Finds a button by its caption, and just when the user could see it in the current look. It
    // tests isHidden(), not isVisible(), so the answer does not depend on the tab being open. A
    // button's own flag says nothing about its parent, which is why the error column is tested
    // before its Delete button.
    SettingsButton* button(const QString& label) const
    {
        if (label == u"Delete")
            return !check->isHidden() ? deleteButton : (!error->isHidden() && !errorDelete->isHidden() ? errorDelete : nullptr);
        if (label == u"Retry")
            return !error->isHidden() ? retry : nullptr;
        if (label == u"Download")
            return !download->isHidden() ? download : nullptr;
        return nullptr;
    }

    // The current look in words, set by each show method and handed out by engineBadge() and
    // llmBadge(); empty until the first of them runs.
    QString summary;
    bool withNote = false;
    QWidget* progress;
    QProgressBar* bar;
    SettingsLabel* percent;
    QWidget* starting;
    QWidget* loading;
    QWidget* check;
    StatusBadge* checkState;
    SettingsButton* deleteButton;
    SettingsLabel* note;
    QWidget* error;
    SettingsLabel* errorMessage;
    SettingsButton* errorDelete;
    SettingsButton* retry;
    SettingsButton* download;
    StatusBadge* builtIn;
};

// A plain record, not a QObject: the view deletes it in its destructor, while the widgets it
// points to belong to the widget tree. The folder row stays null for engines that are not Whisper
// variants, so test it before use.
struct ModelSettingsView::EngineRow {
    STTEngine engine;
    Badge* badge = nullptr;
    QWidget* folderRow = nullptr;
};

namespace {

// The leading part of a model row: its name, and its size and description.
QWidget* describedRow(QWidget* trailing, const QString& name, const QString& detail)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QWidget(row);
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new SettingsLabel(name, Tone::primary, Style::body, text));
    auto* caption = new SettingsLabel(detail, Tone::secondary, Style::caption, text);
    caption->setWordWrap(true);
    column->addWidget(caption);
    // The name and its caption stay together beside a tall badge.
    layout->addWidget(text, 1, Qt::AlignVCenter);
    // The badges are made without a parent; from here on the row owns its badge and deletes it
    // with itself.
    trailing->setParent(row);
    layout->addWidget(trailing, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

// Each folder row holds one such button and no other, which lets the lookups below find it by type
// alone.
SettingsButton* folderButton(QWidget* parent)
{
    auto* button = new SettingsButton(QStringLiteral("Show in Files"), SettingsButton::Kind::plain, parent);
    button->setSymbol(QStringLiteral("folder"));
    button->setTone(Tone::blue);
    button->setObjectName(QStringLiteral("showInFilesButton"));
    return button;
}

} // namespace

ModelSettingsView::ModelSettingsView(AppViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("modelSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
    outer->addWidget(page);
    ModelManager& manager = m_model.modelManager();

    auto* voice = new SettingsSection(QStringLiteral("Voice Recognition"));
    auto* engineRow = new QWidget;
    auto* engineLayout = new QHBoxLayout(engineRow);
    engineLayout->setContentsMargins(0, 0, 0, 0);
    engineLayout->addWidget(new SettingsLabel(QStringLiteral("Engine"), Tone::primary, Style::body, engineRow));
    engineLayout->addStretch(1);
    m_engine = new QComboBox(engineRow);
    m_engine->setObjectName(QStringLiteral("enginePicker"));
    // Items carry the engine's raw value as data. Both the handler below and refresh() go by that
    // value, so neither depends on the order of the list.
    for (const STTEngine engine : STTEngine::allCases())
        m_engine->addItem(engine.displayName(), engine.rawValue());
    // activated() is sent for a choice by the user, not for setCurrentIndex(), so refresh() can
    // move the picker without writing the selection back to the manager.
    connect(m_engine, &QComboBox::activated, this, [this](int index) {
        if (const auto engine = STTEngine::fromRawValue(m_engine->itemData(index).toString()))
            m_model.modelManager().setSelectedSTTEngine(*engine);
    });
    engineLayout->addWidget(m_engine);
    voice->addRow(engineRow);

    for (const STTEngine engine : STTEngine::allCases()) {
        auto* row = new EngineRow{engine};
        row->badge = new Badge(nullptr);
        row->badge->setObjectName(QStringLiteral("badge-") + engine.rawValue());
        auto* rowWidget = new QWidget;
        auto* rowColumn = new QVBoxLayout(rowWidget);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(4);
        rowColumn->addWidget(describedRow(row->badge, engine.displayName(),
                                          engine.sizeDescription() + QStringLiteral(" — ") + engine.description()));
        // Other engines get no folder row and no handlers, as refresh() gives them the "Built-in"
        // look, which has no buttons.
        if (engine.isWhisper()) {
            // Copied into the handlers by value: the loop variable is gone by the time a button is
            // clicked.
            const QString raw = engine.rawValue();
            row->folderRow = hbox(rowWidget, 0);
            auto* show = folderButton(row->folderRow);
            // Every variant shows the one folder that holds them all.
            connect(show, &SettingsButton::clicked, this, [] { openFolder(ModelManager::whisperModelsDirectory()); });
            row->folderRow->layout()->addWidget(show);
            rowColumn->addWidget(row->folderRow);
            connect(row->badge->deleteButton, &SettingsButton::clicked, this, [this, raw] {
                // An exception must not leave a slot, since Qt does not support throwing through
                // its signal dispatch.
                try {
                    m_model.modelManager().deleteWhisperModel(raw);
                } catch (const std::exception&) {
                    // The states stay as they were; nothing more to show.
                }
            });
            // Both Delete buttons end in one handler: the error column's passes its click on to
            // the check line's.
            connect(row->badge->errorDelete, &SettingsButton::clicked, row->badge->deleteButton, &SettingsButton::click);
            auto startDownload = [this, raw] {
                // One name is remembered for all variants, so starting any download forgets the
                // last failure, and a retried row does not go on showing its old error.
                m_failedWhisperDownload.reset();
                // The coroutine takes what it needs as parameters, not captures: parameters are
                // copied into its frame, while captures would die with this temporary lambda at
                // the first suspension. The manager is passed by reference and must outlive the
                // download. The view may be closed meanwhile, and the QPointer is then null.
                // Nobody awaits the task, so errors have to be caught inside it.
                [](ModelManager& manager, QString name, QPointer<ModelSettingsView> view) -> QCoro::Task<> {
                    try {
                        co_await manager.downloadWhisperModel(name);
                    } catch (const std::exception&) {
                        // The manager keeps one Whisper state for all
                        // variants: which row failed is remembered here, so
                        // that the row shows its error whatever is selected.
                        if (view) {
                            view->m_failedWhisperDownload = name;
                            // A refresh queued by the manager's own signals may have run before
                            // the name was set, so another is asked for.
                            view->scheduleRefresh();
                        }
                    }
                }(m_model.modelManager(), raw, QPointer<ModelSettingsView>(this));
            };
            connect(row->badge->download, &SettingsButton::clicked, this, startDownload);
            connect(row->badge->retry, &SettingsButton::clicked, this, [this, raw, startDownload] {
                // A variant on disk that failed to load is loaded again; one
                // that failed to download is downloaded again.
                if (m_model.modelManager().isWhisperModelDownloaded(raw))
                    m_model.setupPipeline();
                else
                    startDownload();
            });
        }
        // The key is the engine's enum value as an int; the lookups below must build it the same
        // way, and they get null for an engine without a row.
        m_rows.insert(int(engine.value()), row);
        voice->addRow(rowWidget);
    }
    page->addSection(voice);

    auto* language = new SettingsSection(QStringLiteral("Language Model — Auto Task Identification"));
    m_llmBadge = new Badge(nullptr);
    m_llmBadge->setObjectName(QStringLiteral("badge-llm"));
    language->addRow(describedRow(m_llmBadge, QStringLiteral("Llama 3.2 3B"),
                                  QStringLiteral("~1.8 GB — Turns voice into structured events, todos & reminders")));
    connect(m_llmBadge->deleteButton, &SettingsButton::clicked, this, [this] {
        try {
            m_model.modelManager().deleteLLMModel();
        } catch (const std::exception&) {
        }
    });
    auto startLLMDownload = [this] {
        // Parameters instead of captures for the same reason as in the Whisper download. No view
        // is needed here: there is a single language model, so its state alone tells the row that
        // it failed.
        [](ModelManager& manager) -> QCoro::Task<> {
            try {
                co_await manager.downloadLLMModel();
            } catch (const std::exception&) {
            }
        }(m_model.modelManager());
    };
    connect(m_llmBadge->download, &SettingsButton::clicked, this, startLLMDownload);
    connect(m_llmBadge->retry, &SettingsButton::clicked, this, [this, startLLMDownload] {
        // A download that failed is fetched again; a model on disk that
        // failed to load is loaded again.
        ModelManager& manager = m_model.modelManager();
        // The download's error is tested first and wins over the files: if the last download
        // failed, Retry downloads even when the manager reports the model as on disk.
        if (manager.llmDownloadState().stateCase() != DownloadState::Case::error && manager.isLLMModelDownloaded())
            m_model.loadLLMModel();
        else
            startLLMDownload();
    });
    m_llmFolderRow = new QWidget;
    auto* folderLayout = new QHBoxLayout(m_llmFolderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    m_llmSize = new SettingsLabel({}, Tone::secondary, Style::caption, m_llmFolderRow);
    m_llmSize->setObjectName(QStringLiteral("llmSize"));
    folderLayout->addWidget(m_llmSize);
    folderLayout->addStretch(1);
    auto* llmShow = folderButton(m_llmFolderRow);
    connect(llmShow, &SettingsButton::clicked, this, [] { openFolder(ModelManager::llmCacheDirectory()); });
    folderLayout->addWidget(llmShow);
    language->addRow(m_llmFolderRow);
    page->addSection(language);
    page->finish();

    // Changes come from two senders, but both lead to the same queue, so a change announced by
    // both still costs one refresh.
    connect(&m_model, &AppViewModel::objectWillChange, this, &ModelSettingsView::scheduleRefresh);
    connect(&manager, &ModelManager::objectWillChange, this, &ModelSettingsView::scheduleRefresh);
    // Called directly, not queued, so that the rows are filled before the tab is first shown.
    refresh();
}

ModelSettingsView::~ModelSettingsView()
{
    // Frees the records alone; the badges and folder rows go with the widget tree afterwards.
    qDeleteAll(m_rows);
}

void ModelSettingsView::scheduleRefresh()
{
    // The manager announces a change before making it, and a download
    // announces many: one rebuild a turn later sees them all done.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // With the view as context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a change announced while it runs queues another
        // instead of being lost.
        m_refreshQueued = false;
        refresh();
    });
}

// Rebuilds what the tab shows from the manager's present state and keeps nothing from the last
// run, so calling it once too often does no harm.
void ModelSettingsView::refresh()
{
    const ModelManager& manager = m_model.modelManager();
    // An engine missing from the list gives -1, which leaves the picker without a selection.
    const int selected = m_engine->findData(manager.selectedSTTEngine().rawValue());
    if (m_engine->currentIndex() != selected)
        m_engine->setCurrentIndex(selected);
    for (EngineRow* row : std::as_const(m_rows)) {
        if (!row->engine.isWhisper()) {
            row->badge->showBuiltIn();
            continue;
        }
        refreshWhisperBadge(row->engine, *row->badge);
        // Follows the files, not the badge: a variant on disk keeps its folder button even while
        // the badge shows loading or an error.
        row->folderRow->setVisible(manager.isWhisperModelDownloaded(row->engine.rawValue()));
    }
    refreshLLMBadge();
    const bool onDisk = manager.isLLMModelDownloaded();
    m_llmFolderRow->setVisible(onDisk);
    // Measured just while the model is there, as it walks the whole folder; a folder that cannot
    // be read gives an empty text.
    if (onDisk)
        m_llmSize->setText(directorySize(ModelManager::llmCacheDirectory()).value_or(QString()));
}

// The manager's one Whisper state has to be matched to a row: a download by its variant's name,
// the other states by the selection. The first match wins, so the order matters. Say the state is
// ready, A is selected, B is on disk and C is not: A shows "Ready", B falls through to
// "Downloaded" and C to "Download".
void ModelSettingsView::refreshWhisperBadge(STTEngine engine, Badge& badge)
{
    const ModelManager& manager = m_model.modelManager();
    const ModelLifecycleState state = manager.whisperState();
    const QString raw = engine.rawValue();
    const bool selected = manager.selectedSTTEngine() == engine;
    const bool onDisk = manager.isWhisperModelDownloaded(raw);
    // Goes by name, so the progress appears in the right row even if another engine is selected.
    if (state.stateCase() == Case::downloading && manager.downloadingWhisperModelId() == raw) {
        badge.showProgress(state.progress());
    } else if (state.stateCase() == Case::loading && selected) {
        badge.showLoading();
    } else if (state.stateCase() == Case::ready && selected) {
        badge.showCheck(true, false);
    } else if (state.stateCase() == Case::error && selected && onDisk
               && manager.whisperDownloadState().stateCase() != DownloadState::Case::error) {
        // The chosen variant is on disk but did not load: that is an error
        // to see, not "Downloaded".
        badge.showError(state.message(), true);
    } else if (onDisk) {
        // Also reached by the selected variant when the state is an error but the download state
        // is one too: the failure then belongs to a download, not to loading these files.
        badge.showCheck(false, false);
    } else if (state.stateCase() == Case::error && selected) {
        // The variant is not on disk, so there is nothing to delete, and Retry will download it.
        badge.showError(state.message(), false);
    } else if (m_failedWhisperDownload == raw
               && manager.whisperDownloadState().stateCase() == DownloadState::Case::error) {
        // Reached when the failed variant is not the selected one. The name alone is not enough:
        // the download state must still be an error, so an outdated name shows nothing.
        badge.showError(manager.whisperDownloadState().message(), false);
    } else {
        // One Whisper download at a time, whatever a deletion meanwhile did
        // to the download state.
        const bool downloadRunning = manager.whisperDownloadState().stateCase() == DownloadState::Case::downloading
                                     || manager.downloadingWhisperModelId().has_value();
        badge.showDownload(!downloadRunning);
    }
}

// With a single model, the state maps straight to a look. There is no default branch, so a state
// not listed here would leave the badge as it was.
void ModelSettingsView::refreshLLMBadge()
{
    const ModelLifecycleState state = m_model.modelManager().llmState();
    switch (state.stateCase()) {
    case Case::downloading: m_llmBadge->showProgress(state.progress()); break;
    case Case::error: m_llmBadge->showError(state.message(), false); break;
    case Case::notDownloaded: m_llmBadge->showDownload(true); break;
    // The second argument shows the note about manual add, both here and when the model is ready.
    case Case::downloaded: m_llmBadge->showCheck(false, true); break;
    case Case::ready: m_llmBadge->showCheck(true, true); break;
    case Case::loading: m_llmBadge->showLoading(); break;
    }
}

QString ModelSettingsView::engineBadge(STTEngine engine) const
{
    const EngineRow* row = m_rows.value(int(engine.value()));
    return row ? row->badge->summary : QString();
}

QString ModelSettingsView::llmBadge() const
{
    return m_llmBadge->summary;
}

bool ModelSettingsView::showsFolderButton(STTEngine engine) const
{
    const EngineRow* row = m_rows.value(int(engine.value()));
    return row && row->folderRow && !row->folderRow->isHidden();
}

bool ModelSettingsView::showsLLMFolderRow() const
{
    return !m_llmFolderRow->isHidden();
}

QString ModelSettingsView::llmSizeText() const
{
    // The label keeps its last text after the model is deleted, so a hidden row must be answered
    // with an empty string.
    return showsLLMFolderRow() ? m_llmSize->text() : QString();
}

bool ModelSettingsView::showsLLMNote() const
{
    // The note's own flag is enough, because showOnly() clears it whenever the check line is not
    // the part shown.
    return !m_llmBadge->note->isHidden();
}

// Labels are compared with the captions as written in this file; a changed caption has to be
// changed in the lookups too. Gives null when the row does not offer the button at the moment.
SettingsButton* ModelSettingsView::engineButton(STTEngine engine, const QString& label) const
{
    const EngineRow* row = m_rows.value(int(engine.value()));
    if (!row)
        return nullptr;
    if (label == u"Show in Files")
        return row->folderRow && !row->folderRow->isHidden() ? row->folderRow->findChild<SettingsButton*>() : nullptr;
    return row->badge->button(label);
}

SettingsButton* ModelSettingsView::llmButton(const QString& label) const
{
    if (label == u"Show in Files")
        return showsLLMFolderRow() ? m_llmFolderRow->findChild<SettingsButton*>() : nullptr;
    return m_llmBadge->button(label);
}

void ModelSettingsView::openFolder(const QString& path)
{
    // A folder that is gone opens nothing.
    if (QFileInfo(path).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

std::optional<int> ModelSettingsView::percentage(double progress)
{
    // Not a number, or nothing yet: "Starting...". Anything past the end
    // (infinity included) is the whole download; the cast sees 0..100 only.
    if (std::isnan(progress) || !(progress > 0.0))
        return std::nullopt;
    // Without the upper bound, infinity would reach the cast to int, which is undefined for values
    // an int cannot hold.
    const double clamped = std::min(progress, 1.0);
    // Cut off, not rounded, so 0.999 is still 99 and "100%" waits for the end.
    return static_cast<int>(std::trunc(clamped * 100.0));
}

namespace {

// Adds up file sizes through all subfolders. Files of 300 and 500 bytes beside a folder holding
// 200 give 1000. A folder that cannot be listed adds nothing.
qint64 sizeBelow(const QString& folder)
{
    qint64 total = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        // Skips hidden files, and hidden folders with everything below them.
        if (entry.fileName().startsWith(u'.'))
            continue;
        // A link to a folder is neither followed nor counted, so links that form a circle cannot
        // make the recursion endless. A link to a file counts with its target's size.
        if (entry.isDir() && !entry.isSymLink())
            total += sizeBelow(entry.absoluteFilePath());
        else if (entry.isFile())
            total += entry.size();
    }
    return total;
}

} // namespace

// No value means that the folder is missing or unreadable; an empty folder is a different answer,
// "Zero KB".
std::optional<QString> ModelSettingsView::directorySize(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir() || !info.isReadable())
        return std::nullopt;
    return formatByteCount(sizeBelow(path));
}

// Each limit belongs to the larger unit: 999 gives "999 bytes" and 1000 gives "1 KB". Decimals
// grow with the unit, so 1500 becomes "2 KB", 2,500,000 "2.5 MB" and 1,800,000,000 "1.80 GB" where
// the locale writes a decimal point.
QString ModelSettingsView::formatByteCount(qint64 bytes)
{
    // Decimal units as file managers show file sizes.
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    // Digits and separators follow the default locale, while the unit names are fixed.
    const QLocale locale;
    if (bytes < 1000 * 1000)
        return locale.toString(std::round(bytes / 1e3), 'f', 0) + QStringLiteral(" KB");
    if (bytes < 1000LL * 1000 * 1000)
        return locale.toString(bytes / 1e6, 'f', 1) + QStringLiteral(" MB");
    // The LL suffix makes the product 64 bits wide; 10^12 does not fit a 32-bit int.
    if (bytes < 1000LL * 1000 * 1000 * 1000)
        return locale.toString(bytes / 1e9, 'f', 2) + QStringLiteral(" GB");
    return locale.toString(bytes / 1e12, 'f', 2) + QStringLiteral(" TB");
}

} // namespace kestrin
