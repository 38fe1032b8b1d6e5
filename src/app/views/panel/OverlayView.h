#pragma once

#include "app/views/panel/JustAddedSection.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace kestrin {

class AppViewModel;
class CompactItemList;
class CompactItemRow;
class DoneThisWeekSection;
class EmptyStateView;
class HeaderButton;
class HeaderDateLabel;
class ManualAddForm;
class OverlayHeader;
class OverlayWindowControl;
class PanelFrameOverlay;
class PaperVeil;
class Settings;
class SettingsGearButton;
class TextCommandBar;
class TodaySection;
class UpcomingSection;
class VoiceToggleButton;

// The whole content of the floating overlay panel: the header (date,
// compact, pin and hide buttons, voice button), the text command bar, the
// manual-add form while open, and below either the next three items
// (compact mode) or the scrolling list of the model setup card, the command
// just added, today, the upcoming lists, done this week and, with nothing to
// show, the empty state. It keeps only view state (open sections, typed
// text, the current minute) and the settings "compactOverlay" and
// "overlayPinned"; everything else it reads from the model, and lists are
// brought up to date row by row, never rebuilt whole.
class OverlayView : public QWidget {
    Q_OBJECT
public:
    // The view's clocks, shortened by tests.
    struct Timing {
        std::chrono::milliseconds minuteTick{60'000};
        std::chrono::milliseconds justAddedCollapse{300'000};
    };

    // The command cards are views of their own: whoever builds them hands
    // the overlay their factories. Without one the card's place stays empty.
    struct CardFactories {
        // The model setup card, placed while the models are not ready (made
        // once per view).
        std::function<QWidget*(AppViewModel& model)> setupCard;
        // The card of the current command: asked for on each new command (a
        // new input time) and whenever the result fields change while no
        // card is shown; none for no card. A card follows the model's later
        // changes itself.
        JustAddedSection::CardFactory commandCard;
    };

    static constexpr int listSpacing = 12;
    static constexpr int gearPadding = 8;
    // Paper under the last compact item, clear of the rounded corners.
    static constexpr int compactBottomPadding = 6;
    // The just-added section closing by itself, opening for a new command,
    // and following a click on its header; switching compact mode.
    static constexpr int justAddedAutoCollapseMs = 300;
    static constexpr int justAddedOpenMs = 200;
    static constexpr int justAddedToggleMs = 200;
    static constexpr int compactSwitchMs = 200;

    OverlayView(AppViewModel& model, OverlayWindowControl& panel, Settings& settings, Timing timing, QWidget* parent = nullptr);
    OverlayView(AppViewModel& model, OverlayWindowControl& panel, Settings& settings, QWidget* parent = nullptr);
    ~OverlayView() override;

    // Factories for every overlay made from now on, and this one's own.
    static void setDefaultCardFactories(CardFactories factories);
    void setCardFactories(CardFactories factories);

    // --- State ---------------------------------------------------------------
    bool isCompact() const { return m_compact; }
    bool isPinned() const { return m_pinned; }
    bool isJustAddedCollapsed() const { return m_justAddedCollapsed; }
    bool isManualAddOpen() const { return m_manualAdd != nullptr; }
    QDateTime now() const { return m_now; }
    QString textInput() const;
    // The hotkey as shown in the voice button, the hide button's help and the
    // empty state; follows the hotkey manager.
    QString hotkeyText() const { return m_hotkeyText; }
    void setHotkeyText(const QString& text);
    // Without a working hotkey (none on this desktop, or the key taken by
    // another program: the hotkey manager's notice) no hint offers one, and
    // a note at the top of the list says what to do instead.
    bool isHotkeyAvailable() const { return m_hotkeyNoticeText.isEmpty(); }
    void setHotkeyNotice(const QString& notice);
    QLabel* hotkeyNotice() const { return m_hotkeyNotice; }
    // The children of the scrolling list that are shown, top to bottom:
    // "setup", "justAdded", "today", "upcoming", "doneThisWeek", "empty".
    QStringList shownSections() const;

    // --- Parts ---------------------------------------------------------------
    OverlayHeader* header() const { return m_header; }
    HeaderDateLabel* dateLabel() const;
    HeaderButton* compactButton() const;
    HeaderButton* pinButton() const;
    HeaderButton* hideButton() const;
    VoiceToggleButton* voiceButton() const;
    // The full text of an error the voice button cannot hold; hidden otherwise.
    QLabel* headerErrorLine() const { return m_errorLine; }
    TextCommandBar* commandBar() const { return m_bar; }
    ManualAddForm* manualAddForm() const { return m_manualAdd; }
    SettingsGearButton* settingsGear() const { return m_gear; }
    QWidget* setupCardSlot() const { return m_setupSlot; }
    JustAddedSection* justAddedSection() const { return m_justAdded; }
    TodaySection* todaySection() const { return m_today; }
    UpcomingSection* upcomingSection() const { return m_upcoming; }
    DoneThisWeekSection* doneThisWeekSection() const { return m_done; }
    EmptyStateView* emptyState() const { return m_empty; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QList<CompactItemRow*> compactRows() const;
    QWidget* nothingUpcomingLabel() const;
    QTimer* minuteTimer() const { return m_minuteTimer; }
    QTimer* collapseTimer() const { return m_collapseTimer; }
    // The paper fading off the list that a compact switch brought in; shown
    // only while it fades.
    QWidget* compactSwitchVeil() const;
    // What compact mode needs to show whole: the header, the command bar,
    // an open form, the setup card and the next items, at the current width.
    int compactContentHeight() const;

public slots:
    // One tick of the minute timer: a new now for every row and the header.
    void tickMinute();
    // Return in the command field or the send button.
    void submitTextInput();
    void toggleCompact();
    void togglePinned();
    void hidePanel();
    void toggleManualAdd();
    void toggleJustAdded();

signals:
    // The gear was clicked: the settings window is wanted.
    void settingsRequested();
    // The model setup card's "Open Settings": the settings on their Models tab.
    void modelSettingsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshErrorLine();
    // The header buttons' actions, and the line under the header.
    void attachHeader();
    void buildLists();
    void connectModel();
    void settingChanged(const QString& key);
    void applyCompact();
    void placeSetupSlot();
    void refreshSections();
    void refreshCompact();
    void refreshBar();
    void refreshHotkeyHints();
    void fitCompactPanel();
    // The compact items after the first that the panel has room for show.
    void fitCompactRows();
    void refreshSchemeColors();
    void refreshCards();
    void inputTimeChanged();
    void scheduleAutoCollapse();
    // Without a duration the change is not animated (a submitted command
    // opens the section at once).
    void setJustAddedCollapsed(bool collapsed, int animationMs = 0,
                               QEasingCurve::Type curve = QEasingCurve::InOutQuad);
    void closeManualAdd();
    void placeGear();
    bool hasVoiceInput() const;
    bool hasAnyItems() const;
    bool hasUpcoming() const;

    AppViewModel& m_model;
    OverlayWindowControl& m_panel;
    Settings& m_settings;
    Timing m_timing;
    CardFactories m_factories;

    bool m_compact = false;
    bool m_pinned = true;
    bool m_justAddedCollapsed = false;
    QDateTime m_now;
    QString m_hotkeyText;
    QString m_hotkeyNoticeText;

    QVBoxLayout* m_root = nullptr;
    OverlayHeader* m_header = nullptr;
    QLabel* m_errorLine = nullptr;
    TextCommandBar* m_bar = nullptr;
    QPointer<QWidget> m_manualAddHolder;
    ManualAddForm* m_manualAdd = nullptr;
    QWidget* m_setupSlot = nullptr;
    QPointer<QWidget> m_setupCard;
    CompactItemList* m_compactList = nullptr;
    QLabel* m_hotkeyNotice = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_listContent = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    JustAddedSection* m_justAdded = nullptr;
    TodaySection* m_today = nullptr;
    UpcomingSection* m_upcoming = nullptr;
    DoneThisWeekSection* m_done = nullptr;
    EmptyStateView* m_empty = nullptr;
    SettingsGearButton* m_gear = nullptr;
    PanelFrameOverlay* m_frame = nullptr;
    PaperVeil* m_veil = nullptr;
    QTimer* m_minuteTimer = nullptr;
    QTimer* m_collapseTimer = nullptr;
    int m_schemeSeen = -1;
};

} // namespace kestrin
