/*
 * Builds the overlay panel as one column (header, command bar, then either the full section list
 * or the compact list) and keeps it in step with the model, the settings, the hotkey and the
 * clock. Model signals lead to the refresh methods, which read the model again instead of carrying
 * values along. Compact mode is switched by writing the setting, whose change signal brings
 * settingChanged() to rearrange the view and tell the window. In compact mode the content also
 * decides the window's height, so whatever changes that content ends in fitCompactPanel(). The
 * gear, the veil and the frame lie outside the column and are placed by hand.
 */
#include "app/views/panel/OverlayView.h"

#include "app/model/AppViewModel.h"
#include "app/model/OverlayWindowControl.h"
#include "app/services/HotkeyManager.h"
#include "app/views/forms/FormTextField.h"
#include "app/views/forms/ManualAddForm.h"
#include "app/views/panel/BarIconButton.h"
#include "app/views/panel/CompactItemList.h"
#include "app/views/panel/CompactItemRow.h"
#include "app/views/panel/EmptyStateView.h"
#include "app/views/panel/HeaderButton.h"
#include "app/views/panel/HeaderDateLabel.h"
#include "app/views/panel/OverlayHeader.h"
#include "app/views/panel/PanelFrameOverlay.h"
#include "app/views/panel/PanelPaper.h"
#include "app/views/panel/PaperVeil.h"
#include "app/views/panel/SettingsGearButton.h"
#include "app/views/panel/TextCommandBar.h"
#include "app/views/panel/VoiceToggleButton.h"
#include "app/views/paper/PaperRuledLine.h"
#include "app/views/paper/PlainText.h"
#include "app/views/paper/PaperTheme.h"
#include "app/views/sections/DoneThisWeekSection.h"
#include "app/views/sections/TodaySection.h"
#include "app/views/sections/UpcomingSection.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>


namespace kestrin {

namespace {

const QString kCompactKey = QStringLiteral("compactOverlay");
const QString kPinnedKey = QStringLiteral("overlayPinned");

// Held in a function so that the static is built at its first use, whatever the order in which
// other statics start. Each view copies the factories when it is made, so a later change of the
// defaults leaves existing views as they are.
OverlayView::CardFactories& defaultFactories()
{
    static OverlayView::CardFactories factories;
    return factories;
}

// Only a value stored as a Bool is taken. A missing key or a value of another type counts as
// pinned, whereas toBool() alone would turn a missing key into unpinned.
bool storedPinned(const Settings& settings)
{
    const QVariant pinned = settings.value(kPinnedKey);
    return pinned.typeId() == QMetaType::Bool ? pinned.toBool() : true;
}

} // namespace

OverlayView::OverlayView(AppViewModel& model, OverlayWindowControl& panel, Settings& settings, QWidget* parent)
    : OverlayView(model, panel, settings, Timing{}, parent)
{
}

// The order matters. The header, bar and lists add themselves to the column from top to bottom,
// and the refreshes at the end use all of them as well as the gear, veil and frame. applyCompact()
// comes last, because it places the setup slot and shows the list that fits the stored mode.
OverlayView::OverlayView(AppViewModel& model, OverlayWindowControl& panel, Settings& settings, Timing timing, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_panel(panel)
    , m_settings(settings)
    , m_timing(timing)
    , m_factories(defaultFactories())
    , m_compact(settings.value(kCompactKey).toBool())
    , m_pinned(storedPinned(settings))
    , m_now(Clock::now())
    , m_hotkeyText(HotkeyManager::shared().shownKey())
    , m_hotkeyNoticeText(HotkeyManager::shared().notice())
{
    // The view paints every pixel of itself (the paper, and outside the
    // rounded corners what the window's own background would have been):
    // the window then skips filling its background under the whole view
    // before each repaint.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    m_header = new OverlayHeader(m_model, this);
    m_header->setPinned(m_pinned);
    m_root->addWidget(m_header);
    // Called before the rule is added, so that the error line it creates sits between the header
    // and the rule.
    attachHeader();
    m_root->addWidget(new PaperRuledLine(this));
    m_bar = new TextCommandBar(this);
    m_root->addWidget(m_bar);
    m_root->addWidget(new PaperRuledLine(this));
    buildLists();

    m_gear = new SettingsGearButton(this);
    connect(m_gear, &QAbstractButton::clicked, this, &OverlayView::settingsRequested);
    m_veil = new PaperVeil(this);
    m_frame = new PanelFrameOverlay(this);

    // Not started here: showEvent() starts it and hideEvent() stops it, so a hidden panel does no
    // work every minute.
    m_minuteTimer = new QTimer(this);
    m_minuteTimer->setInterval(m_timing.minuteTick);
    connect(m_minuteTimer, &QTimer::timeout, this, &OverlayView::tickMinute);
    // Single shot, and started again by each new command, so only the last of several quick
    // commands folds the section.
    m_collapseTimer = new QTimer(this);
    m_collapseTimer->setSingleShot(true);
    m_collapseTimer->setInterval(m_timing.justAddedCollapse);
    connect(m_collapseTimer, &QTimer::timeout, this,
            [this] { setJustAddedCollapsed(true, justAddedAutoCollapseMs, QEasingCurve::OutQuad); });

    connect(m_bar, &TextCommandBar::submitRequested, this, &OverlayView::submitTextInput);
    // A command that added nothing comes back to the field, so that it can
    // be sent again or corrected instead of typed anew; what the user has
    // typed since is never replaced.
    connect(&m_model, &AppViewModel::typedCommandNotAdded, this, [this](const QString& text) {
        if (m_bar->text().isEmpty())
            m_bar->setText(text);
    });
    connect(m_bar, &TextCommandBar::manualAddToggleRequested, this, &OverlayView::toggleManualAdd);
    connect(&m_settings, &Settings::changed, this, &OverlayView::settingChanged);
    connect(&HotkeyManager::shared(), &HotkeyManager::hotkeyChanged, this,
            [this] { setHotkeyText(HotkeyManager::shared().shownKey()); });
    connect(&HotkeyManager::shared(), &HotkeyManager::availabilityChanged, this,
            [this] { setHotkeyNotice(HotkeyManager::shared().notice()); });
    connect(&PaperAppearance::instance(), &PaperAppearance::colorSchemeChanged, this, &OverlayView::refreshSchemeColors);
    connectModel();

    refreshHotkeyHints();
    refreshBar();
    refreshCards();
    refreshSchemeColors();
    applyCompact();
}

OverlayView::~OverlayView() = default;

void OverlayView::setDefaultCardFactories(CardFactories factories)
{
    defaultFactories() = std::move(factories);
}

// A new command factory replaces the command card at once. A setup card already made stays, since
// refreshCards() makes one only when there is none.
void OverlayView::setCardFactories(CardFactories factories)
{
    m_factories = std::move(factories);
    refreshCards();
}

// --- Building ----------------------------------------------------------------

void OverlayView::attachHeader()
{
    connect(m_header->compactButton(), &QAbstractButton::clicked, this, &OverlayView::toggleCompact);
    connect(m_header->pinButton(), &QAbstractButton::clicked, this, &OverlayView::togglePinned);
    connect(m_header->hideButton(), &QAbstractButton::clicked, this, &OverlayView::hidePanel);

    // An error shows for three seconds only: when the capsule cannot hold
    // its whole text, the text is given in full, wrapped, under the header.
    m_errorLine = new QLabel(this);
    m_errorLine->setObjectName(QStringLiteral("headerErrorLine"));
    m_errorLine->setFont(PaperTheme::tiny());
    m_errorLine->setTextFormat(Qt::PlainText);
    m_errorLine->setWordWrap(true);
    m_errorLine->setContentsMargins(OverlayHeader::horizontalPadding, 0, OverlayHeader::horizontalPadding,
                                    OverlayHeader::verticalPadding);
    m_errorLine->hide();
    m_root->addWidget(m_errorLine);
    connect(m_header->voiceButton(), &VoiceToggleButton::textCutChanged, this, &OverlayView::refreshErrorLine);
    connect(&m_model, &AppViewModel::pipelineStateChanged, this, &OverlayView::refreshErrorLine);
}

// Both conditions are needed: an error that fits the capsule is not repeated below it, and other
// cut texts do not appear here. The colour is set anew each time the line shows, and
// refreshSchemeColors() calls this again when the scheme changes.
void OverlayView::refreshErrorLine()
{
    const VoiceToggleButton* voice = m_header->voiceButton();
    const bool show = voice->look() == VoiceToggleButton::Look::error && voice->isTextCut();
    if (show) {
        m_errorLine->setText(voice->text());
        QPalette palette = m_errorLine->palette();
        palette.setColor(QPalette::WindowText, PaperTheme::reminderAccent(PaperTheme::colorScheme(this)));
        m_errorLine->setPalette(palette);
    }
    m_errorLine->setVisible(show);
}

void OverlayView::buildLists()
{
    // The slot is in no layout yet. placeSetupSlot() puts it into the column or the list,
    // depending on the mode. The event filter lets the panel follow when the card inside changes
    // its height.
    m_setupSlot = new QWidget(this);
    m_setupSlot->setObjectName(QStringLiteral("setupCardSlot"));
    m_setupSlot->installEventFilter(this);
    auto* setupLayout = new QVBoxLayout(m_setupSlot);
    setupLayout->setContentsMargins(0, 0, 0, 0);
    setupLayout->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_compactList = new CompactItemList(m_root, m_scroll, this);
    m_root->addWidget(m_compactList, 1);

    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget;
    m_listContent->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(12, 4, 12, 12);
    m_listLayout->setSpacing(listSpacing);
    m_justAdded = new JustAddedSection(m_model, m_listContent);
    m_today = new TodaySection(m_model, m_now, m_listContent);
    m_upcoming = new UpcomingSection(m_model, m_now, m_listContent);
    m_done = new DoneThisWeekSection(m_model, m_now, m_listContent);
    m_empty = new EmptyStateView(m_listContent);
    m_hotkeyNotice = new QLabel(m_hotkeyNoticeText, m_listContent);
    m_hotkeyNotice->setObjectName(QStringLiteral("hotkeyNotice"));
    m_hotkeyNotice->setFont(PaperTheme::tiny());
    m_hotkeyNotice->setWordWrap(true);
    // The notice may carry the desktop portal's own words.
    m_hotkeyNotice->setTextFormat(Qt::PlainText);
    m_hotkeyNotice->setContentsMargins(0, 6, 0, 2);
    m_hotkeyNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until refreshHotkeyHints() finds the hotkey unavailable.
    m_hotkeyNotice->hide();
    m_listLayout->addWidget(m_hotkeyNotice);
    m_listLayout->addWidget(m_justAdded);
    m_listLayout->addWidget(m_today);
    m_listLayout->addWidget(m_upcoming);
    m_listLayout->addWidget(m_done);
    m_listLayout->addWidget(m_empty);
    // Takes up the spare height, so that a few sections stay at the top instead of being spread
    // over the view.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listContent);
    // The paper shows through the list: the scroll view fills nothing itself
    // (setWidget() turns the content's filling on).
    m_listContent->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 7px; margin: 2px 1px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 90); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // The compact list and the scroll view share the rest of the column;
    // only one of them is shown.
    m_root->insertWidget(m_root->indexOf(m_compactList) + 1, m_scroll, 1);
    connect(m_justAdded, &JustAddedSection::toggleRequested, this, &OverlayView::toggleJustAdded);
}

// Item signals refresh their own section first, then which sections are shown, and then the
// compact rows where the items can appear there. Done items do not go into the compact list, so
// their handler leaves it alone.
void OverlayView::connectModel()
{
    AppViewModel* m = &m_model;
    connect(m, &AppViewModel::todayItemsChanged, this, [this] {
        m_today->refresh();
        refreshSections();
        refreshCompact();
    });
    auto upcoming = [this] {
        m_upcoming->refresh();
        refreshSections();
        refreshCompact();
    };
    connect(m, &AppViewModel::upcomingEventsChanged, this, upcoming);
    connect(m, &AppViewModel::upcomingTodosChanged, this, upcoming);
    connect(m, &AppViewModel::upcomingRemindersChanged, this, upcoming);
    connect(m, &AppViewModel::doneThisWeekChanged, this, [this] {
        m_done->refresh();
        refreshSections();
    });
    auto command = [this] {
        m_justAdded->refresh();
        refreshSections();
    };
    connect(m, &AppViewModel::lastTranscriptionChanged, this, command);
    connect(m, &AppViewModel::lastInputTimeChanged, this, &OverlayView::inputTimeChanged);
    // One command can change several of these fields in turn. refreshCard() without renewal keeps
    // the card that is shown, so an editor open in it survives; only a new input time replaces it.
    auto result = [this] {
        m_justAdded->refresh();
        m_justAdded->refreshCard();
        refreshSections();
    };
    connect(m, &AppViewModel::lastProcessedResultChanged, this, result);
    connect(m, &AppViewModel::lastExtractionErrorChanged, this, result);
    connect(m, &AppViewModel::lastIntentChanged, this, result);
    connect(m, &AppViewModel::lastSavedItemIdsChanged, this, result);
    connect(m, &AppViewModel::pipelineStateChanged, this, &OverlayView::refreshBar);
    connect(&m_model.modelManager(), &ModelManager::llmStateChanged, this, &OverlayView::refreshBar);
    connect(m, &AppViewModel::objectWillChange, this, [this] {
        refreshBar();
        refreshSections();
        refreshCompact();
    });
    // The manager announces a change before it stores it: whether the models
    // are ready (the setup card) is read again once the new state is in.
    auto models = [this] {
        refreshSections();
        refreshCompact();
    };
    connect(&m_model.modelManager(), &ModelManager::llmStateChanged, this, models);
    connect(&m_model.modelManager(), &ModelManager::whisperStateChanged, this, models);
    connect(&m_model.modelManager(), &ModelManager::selectedSTTEngineChanged, this, models);
}

// --- State -------------------------------------------------------------------

QString OverlayView::textInput() const
{
    return m_bar->text();
}

// The same text again changes nothing, so the header and the empty state are not laid out anew for
// it.
void OverlayView::setHotkeyText(const QString& text)
{
    if (text == m_hotkeyText)
        return;
    m_hotkeyText = text;
    refreshHotkeyHints();
}

void OverlayView::setHotkeyNotice(const QString& notice)
{
    if (notice == m_hotkeyNoticeText)
        return;
    m_hotkeyNoticeText = notice;
    m_hotkeyNotice->setText(notice);
    refreshHotkeyHints();
}

// The header, the empty state and the notice in the list all take the hotkey's state from here, so
// that they cannot contradict each other. m_empty and m_hotkeyNotice must exist, which is why the
// constructor calls this after buildLists().
void OverlayView::refreshHotkeyHints()
{
    m_header->setHotkey(m_hotkeyText, isHotkeyAvailable(), m_hotkeyNoticeText);
    m_empty->setHotkeyText(m_hotkeyText);
    m_empty->setHotkeyAvailable(isHotkeyAvailable());
    m_hotkeyNotice->setVisible(!isHotkeyAvailable());
}

// One of the three is enough: a command whose extraction failed has no result, but its error still
// keeps the section open to view.
bool OverlayView::hasVoiceInput() const
{
    return !m_model.lastTranscription().isEmpty() || m_model.lastProcessedResult().has_value()
        || m_model.lastExtractionError().has_value();
}

bool OverlayView::hasUpcoming() const
{
    return !m_model.upcomingEvents().isEmpty() || !m_model.upcomingTodos().isEmpty()
        || !m_model.upcomingReminders().isEmpty();
}

// Done items are not counted. With nothing today, nothing upcoming, no command and two items done
// this week, refreshSections() shows the done section and the empty state together.
bool OverlayView::hasAnyItems() const
{
    return !m_model.todayItems().isEmpty() || hasUpcoming();
}

// Names the sections in layout order, from top to bottom. isHidden() asks for a section's own
// flag, so the answer holds even while the whole panel is hidden, when isVisible() would be false
// for all of them. The stretch has no widget and is skipped, and the hotkey notice is not reported
// as a section.
QStringList OverlayView::shownSections() const
{
    QStringList shown;
    if (m_compact)
        return shown;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        QWidget* w = m_listLayout->itemAt(i)->widget();
        if (!w || w->isHidden())
            continue;
        if (w == m_setupSlot)
            shown << QStringLiteral("setup");
        else if (w == m_justAdded)
            shown << QStringLiteral("justAdded");
        else if (w == m_today)
            shown << QStringLiteral("today");
        else if (w == m_upcoming)
            shown << QStringLiteral("upcoming");
        else if (w == m_done)
            shown << QStringLiteral("doneThisWeek");
        else if (w == m_empty)
            shown << QStringLiteral("empty");
    }
    return shown;
}

QList<CompactItemRow*> OverlayView::compactRows() const
{
    return m_compactList->rows();
}

QWidget* OverlayView::compactSwitchVeil() const
{
    return m_veil;
}

QWidget* OverlayView::nothingUpcomingLabel() const
{
    return m_compactList->nothingUpcomingLabel();
}

HeaderDateLabel* OverlayView::dateLabel() const
{
    return m_header->dateLabel();
}

HeaderButton* OverlayView::compactButton() const
{
    return m_header->compactButton();
}

HeaderButton* OverlayView::pinButton() const
{
    return m_header->pinButton();
}

HeaderButton* OverlayView::hideButton() const
{
    return m_header->hideButton();
}

VoiceToggleButton* OverlayView::voiceButton() const
{
    return m_header->voiceButton();
}

// --- Refreshing --------------------------------------------------------------

void OverlayView::refreshSections()
{
    const bool ready = m_model.modelsReady();
    // Read before setVisible() below changes the flag. The slot should be hidden exactly when the
    // models are ready: if it is shown (isHidden() false) and ready turns true, the two differ and
    // the panel has to be fitted again.
    const bool setupChanged = m_setupSlot->isHidden() != ready;
    m_setupSlot->setVisible(!ready);
    // The list's sections are left as they were while it is out of sight. Leaving compact mode
    // passes through applyCompact(), which calls this again and brings them up to date.
    if (m_compact) {
        if (setupChanged)
            fitCompactPanel();
        return;
    }
    const bool voice = hasVoiceInput();
    const bool items = hasAnyItems();
    m_justAdded->setVisible(voice);
    m_today->setVisible(!m_model.todayItems().isEmpty());
    m_upcoming->setVisible(hasUpcoming());
    m_done->setVisible(!m_model.doneThisWeek().isEmpty());
    m_empty->setVisible(!voice && !items);
}

// Does nothing in the full view, so signal handlers can call it without asking for the mode. New
// rows can change the height needed, hence the fit afterwards.
void OverlayView::refreshCompact()
{
    if (!m_compact)
        return;
    m_compactList->setItems(m_model.nextItems(), m_now, m_model.modelsReady());
    fitCompactPanel();
}

void OverlayView::refreshBar()
{
    m_bar->setPlaceholder(m_model.isLLMLoading() ? QStringLiteral("Loading model...") : QStringLiteral("Add an item..."));
    m_bar->setBusy(m_model.pipelineState().isProcessing());
}

void OverlayView::refreshSchemeColors()
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    // Noted before update() below, so that the repaint it causes finds the scheme already seen and
    // does not ask for another refresh.
    m_schemeSeen = int(scheme);
    m_compactList->refreshSchemeColors();
    refreshErrorLine();
    QPalette notice = m_hotkeyNotice->palette();
    notice.setColor(QPalette::WindowText, PaperTheme::reminderAccent(scheme));
    m_hotkeyNotice->setPalette(notice);
    update();
}

// A factory may be unset or may return null; the slot then simply stays empty. The setup card is
// made once and kept through mode switches, moving along with its slot.
void OverlayView::refreshCards()
{
    if (!m_setupCard && m_factories.setupCard) {
        if (QWidget* card = m_factories.setupCard(m_model)) {
            m_setupCard = card;
            m_setupSlot->layout()->addWidget(card);
        }
    }
    m_justAdded->setCardFactory(m_factories.commandCard);
}

// --- Reactions ---------------------------------------------------------------

void OverlayView::settingChanged(const QString&)
{
    const bool compact = m_settings.value(kCompactKey).toBool();
    if (compact != m_compact) {
        m_compact = compact;
        applyCompact();
        // The panel learns the content's height before the mode itself. On leaving compact mode
        // the height passed is 0.
        fitCompactPanel();
        m_panel.setCompactMode(compact);
        // Repeated after the mode switch, which may have resized the window. The veil needs the
        // new list's geometry before it lifts, and the frame goes back above it at the end.
        placeGear();
        m_veil->lift(compactSwitchMs);
        m_frame->raise();
    }
    const bool pinned = storedPinned(m_settings);
    if (pinned != m_pinned) {
        m_pinned = pinned;
        m_header->setPinned(m_pinned);
    }
}

// Expects m_compact to be set already and changes only the view; the window is told by
// settingChanged(). The constructor can therefore use it for the stored mode.
void OverlayView::applyCompact()
{
    m_scroll->setVisible(!m_compact);
    m_compactList->setVisible(m_compact);
    m_gear->setVisible(!m_compact);
    placeSetupSlot();
    m_header->setCompact(m_compact);
    refreshSections();
    refreshCompact();
    placeGear();
}

// Moves the one slot between the two layouts instead of keeping a card for each mode, so the card
// keeps its state. When the slot is already in the right layout, nothing is done.
void OverlayView::placeSetupSlot()
{
    QVBoxLayout* target = m_compact ? m_root : m_listLayout;
    if (target->indexOf(m_setupSlot) >= 0)
        return;
    // The slot can be in only one of these layouts, or in neither on the first call; removing it
    // from a layout that does not hold it has no effect.
    m_root->removeWidget(m_setupSlot);
    m_listLayout->removeWidget(m_setupSlot);
    if (m_compact) {
        m_setupSlot->setParent(this);
        // The column has no margins of its own, so the slot brings them. In the list, whose layout
        // already has margins of 12 at the sides, it needs none.
        m_setupSlot->setContentsMargins(12, 8, 12, 8);
        m_root->insertWidget(m_root->indexOf(m_compactList), m_setupSlot);
    } else {
        m_setupSlot->setParent(m_listContent);
        m_setupSlot->setContentsMargins(0, 0, 0, 0);
        m_listLayout->insertWidget(0, m_setupSlot);
    }
    // setParent() hides a widget, so its visibility has to be set again after the move.
    m_setupSlot->setVisible(!m_model.modelsReady());
    m_frame->raise();
}

// The texts come first, then the card. If the section is open, refreshCard(true) replaces the card
// and the unfolding below changes nothing. If it is folded, refreshCard(true) makes none and the
// unfolding makes it. Either way the new command gets exactly one new card.
void OverlayView::inputTimeChanged()
{
    m_justAdded->refresh();
    m_justAdded->refreshCard(true);
    setJustAddedCollapsed(false, justAddedOpenMs);
    scheduleAutoCollapse();
    refreshSections();
}

void OverlayView::scheduleAutoCollapse()
{
    // A new command moves the collapse on: it comes 300 s after the last one.
    m_collapseTimer->start();
}

// The height is taken before the fold changes it, as the animation's starting point. A section
// that is not on screen changes at once, without an animation.
void OverlayView::setJustAddedCollapsed(bool collapsed, int animationMs, QEasingCurve::Type curve)
{
    m_justAddedCollapsed = collapsed;
    const int before = m_justAdded->height();
    const bool shown = m_justAdded->isVisible();
    m_justAdded->setCollapsed(collapsed);
    if (shown)
        PaperTheme::animateHeightChange(m_justAdded, before, animationMs, curve);
}

// The collapse timer is neither stopped nor started here. A section opened by hand while the timer
// runs still folds when it fires; opened after that, it stays open until the user folds it or a
// new command starts the timer.
void OverlayView::toggleJustAdded()
{
    setJustAddedCollapsed(!m_justAddedCollapsed, justAddedToggleMs);
}

// m_now is one moment shared by the sections and the compact list, so they cannot disagree about
// the day within a tick. The section of the last command reads the clock itself and only needs a
// refresh.
void OverlayView::tickMinute()
{
    m_now = Clock::now();
    m_header->dateLabel()->refresh();
    m_today->setNow(m_now);
    m_upcoming->setNow(m_now);
    m_done->setNow(m_now);
    m_justAdded->refresh();
    refreshCompact();
}

void OverlayView::submitTextInput()
{
    const QString text = m_bar->text();
    if (TextCommandBar::isBlank(text))
        return;
    // The model takes no command while another runs: the text stays in the
    // field, ready to send once the pipeline is free, instead of being lost.
    if (m_model.pipelineState().isProcessing())
        return;
    // Emptied before the model gets the text. If the model reports the command as not added while
    // still in processTextInput(), the handler finds the field empty and can put the text back;
    // emptying it afterwards would wipe that out.
    m_bar->setText(QString());
    m_bar->field()->clearFocus();
    setJustAddedCollapsed(false);
    m_model.processTextInput(text);
}

void OverlayView::toggleCompact()
{
    // The setting's change does the rest (settingChanged), as it does when
    // another window writes it.
    m_settings.setValue(kCompactKey, !m_compact);
}

// The member changes before the setting is written, so settingChanged() finds no difference and
// the window and header are updated once, from here.
void OverlayView::togglePinned()
{
    m_pinned = !m_pinned;
    m_settings.setValue(kPinnedKey, m_pinned);
    m_panel.setPinned(m_pinned);
    m_header->setPinned(m_pinned);
}

// The signal is sent on the model's behalf after the window is hidden, so that what listens to the
// model, this view included, reads its state again.
void OverlayView::hidePanel()
{
    m_panel.hide();
    emit m_model.objectWillChange();
}

// One button opens and closes the form, and m_manualAdd tells which it is. The form is made anew
// at each opening, so nothing typed into an earlier one comes back.
void OverlayView::toggleManualAdd()
{
    if (m_manualAdd) {
        closeManualAdd();
        return;
    }
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* padded = new QWidget(holder);
    auto* paddedLayout = new QVBoxLayout(padded);
    paddedLayout->setContentsMargins(12, 8, 12, 8);
    // The form's callbacks hold this guarded pointer, which turns null when the view is destroyed;
    // a late call then does nothing.
    QPointer<OverlayView> self(this);
    m_manualAdd = new ManualAddForm(
        [self](const QString& type, const QString& title, const std::optional<QString>& date,
               const std::optional<QString>& time, const std::optional<QString>& endTime,
               const std::optional<QString>& recurrence) {
            if (!self)
                return;
            // The item is added before the form closes, while the arguments, which are references,
            // are still sure to be valid.
            self->m_model.addItemManually(type, title, date, time, endTime, recurrence);
            self->closeManualAdd();
        },
        [self] {
            if (self)
                self->closeManualAdd();
        },
        padded);
    paddedLayout->addWidget(m_manualAdd);
    column->addWidget(padded);
    column->addWidget(new PaperRuledLine(holder));
    // Under the command bar and its rule.
    m_root->insertWidget(m_root->indexOf(m_bar) + 2, holder);
    m_manualAddHolder = holder;
    // The form grows and shrinks with its switches and type.
    holder->installEventFilter(this);
    m_bar->setManualAddOpen(true);
    m_frame->raise();
    // The keyboard goes on into the form: typing fills its title, and Tab
    // from the plus reaches its controls before the lists'.
    holder->show();
    // Comes after the holder is in the view's widget tree, since the tab order can only link
    // widgets of the same window.
    m_manualAdd->followInTabOrder(m_bar->plusButton());
    m_manualAdd->titleField()->setFocus(Qt::OtherFocusReason);
    fitCompactPanel();
}

int OverlayView::compactContentHeight() const
{
    // Wrapped text needs a width to have a height. Before the view has one, the width from the
    // size hint is used.
    const int w = width() > 0 ? width() : sizeHint().width();
    return m_compactList->contentHeight(w) + compactBottomPadding;
}

void OverlayView::fitCompactPanel()
{
    // Compact mode shows the setup card, an open form and the next items
    // whole: the panel grows past its compact height for them, as far as
    // the screen allows.
    m_panel.setCompactContentHeight(m_compact ? compactContentHeight() : 0);
    // Fits the rows to the height the view has now. If the window is resized later because of the
    // request above, resizeEvent() fits them again.
    fitCompactRows();
}

// Works within the present size and asks the panel for nothing, so it can follow a resize without
// causing another.
void OverlayView::fitCompactRows()
{
    if (m_compact)
        m_compactList->fitRows(height(), width());
}

// Submitting, cancelling and the plus button all end here. The pointer is cleared first, so a
// second call, even one made during the closing, returns at once.
void OverlayView::closeManualAdd()
{
    if (!m_manualAdd)
        return;
    m_manualAdd = nullptr;
    // The keyboard goes back to the button that opened the form. Left to
    // itself, the focus of a hidden form moves on as if by Tab, to the
    // first header button, which then shows a highlight nobody asked for.
    if (m_manualAddHolder) {
        const QWidget* focus = QApplication::focusWidget();
        // Only a focus inside the form is moved, and before the form is hidden. If the user has
        // already gone to another field, the keyboard stays there.
        if (focus && m_manualAddHolder->isAncestorOf(focus))
            m_bar->plusButton()->setFocus(Qt::OtherFocusReason);
    }
    // The form may be inside its own button's click: it goes once that ends.
    if (m_manualAddHolder) {
        // Hidden and taken out of the column at once, although deleted later, so that
        // fitCompactPanel() below measures the content without it.
        m_manualAddHolder->hide();
        m_root->removeWidget(m_manualAddHolder);
        m_manualAddHolder->deleteLater();
    }
    m_bar->setManualAddOpen(false);
    fitCompactPanel();
}

// --- Painting and geometry ---------------------------------------------------

void OverlayView::placeGear()
{
    if (!m_gear)
        return;
    m_gear->move(width() - gearPadding - m_gear->width(), height() - gearPadding - m_gear->height());
    m_gear->raise();
    m_frame->setGeometry(rect());
    m_frame->raise();
    if (m_veil) {
        // Over everything under the command bar (and the form, when open).
        const QWidget* list = m_compact ? m_compactList : static_cast<QWidget*>(m_scroll);
        // Reaches from the top of the shown list to the bottom of the view: a list at y = 90 in a
        // view 400 high gives a veil 310 high.
        m_veil->setGeometry(QRect(0, list->y(), width(), height() - list->y()));
    }
}

// A change of width can change the height needed, so the panel is asked again. A change of height
// alone, often the panel's answer to that request, only refits the rows; asking again would risk
// going round in circles.
void OverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeGear();
    if (m_compact) {
        // A new width wraps the card and the form anew.
        if (event->oldSize().width() != width())
            fitCompactPanel();
        else
            fitCompactRows();
    }
}

bool OverlayView::eventFilter(QObject* watched, QEvent* event)
{
    // What compact mode shows whole changed its height: the panel follows.
    if (m_compact && event->type() == QEvent::LayoutRequest
        && (watched == m_manualAddHolder || watched == m_setupSlot))
        fitCompactPanel();
    // The event is only watched, never consumed, so the form and the card still carry out their
    // own layout.
    return QWidget::eventFilter(watched, event);
}

// The check keeps a repeated show event from restarting the interval. The tick runs at once
// because m_now may be as old as the last time the panel was shown, and waiting for the timer
// would leave old times on screen for a whole interval.
void OverlayView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Hidden, the panel does not follow the clock: it catches up on showing.
    if (!m_minuteTimer->isActive()) {
        m_minuteTimer->start();
        tickMinute();
    }
}

void OverlayView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_minuteTimer->stop();
}

// Paints the paper under the child widgets. As the view is declared opaque, everything in the
// dirty area has to be covered here, including the corners, for which the window's brush is handed
// over.
void OverlayView::paintEvent(QPaintEvent* event)
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    if (int(scheme) != m_schemeSeen) {
        // A scheme pinned on an ancestor arrives as a repaint.
        QTimer::singleShot(0, this, &OverlayView::refreshSchemeColors);
        // Noted now rather than when the timer fires, so that further repaints before then do not
        // queue the same refresh again. The refresh itself waits for the event loop, because it
        // sets palettes and asks for a repaint, which does not belong inside painting.
        m_schemeSeen = int(scheme);
    }
    QPainter p(this);
    const QRect dirty = event->rect();
    p.setClipRect(dirty);
    PanelPaper::paint(p, rect(), dirty, m_header->geometry(), scheme, m_panel.isSeeThrough(),
                      palette().brush(QPalette::Window));
}

} // namespace kestrin
