#pragma once

#include "app/views/paper/PaperTheme.h"
#include "core/postprocessor/ProcessedResult.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kestrin {

class CapsuleButton;
class IntentEditForm;
class IntentItemBox;

// When the command card's buttons dim and when they go, after the ids arrive.
struct IntentCardFadeDelays {
    int dimMs = 10000;
    int hideMs = 60000;
};

// What the last command was understood as: one box per entry of the
// normalized result with its type, title and details. Once the command's
// items are stored it offers "Edit" and "Discard" (and, for several entries,
// a pencil on each entry that has a stored item); the buttons dim after
// 10 s and go after 60 s. Editing opens an inline form in place of one box.
//
// Each stored id belongs to the entry its item was made from, never to a
// position in the list of ids: a cancel entry, an entry without a title or a
// failed insert leaves its entry without an id and every other entry keeps
// its own. The card changes nothing itself; it reports through the two
// handlers, and its timers are its own children, so they end with it.
class IntentCard : public QWidget {
    Q_OBJECT
public:
    using DiscardHandler = std::function<void()>;
    using UpdateHandler
        = std::function<void(const QString& id, const QString& title, const std::optional<QString>& date,
                             const std::optional<QString>& time, const std::optional<QString>& endTime,
                             const std::optional<QString>& recurrence)>;
    using FadeDelays = IntentCardFadeDelays;
    static constexpr int spacing = 4;
    static constexpr qreal dimmedOpacity = 0.4;

    // `savedItemEntries[k]` is the entry that `savedItemIds[k]` was stored
    // from; empty (or of another length) pairs ids with entries in order.
    IntentCard(const ProcessedResult& result, const QStringList& savedItemIds, const QList<int>& savedItemEntries,
               DiscardHandler onDiscard, UpdateHandler onUpdate, QWidget* parent = nullptr, FadeDelays delays = {});

    // The result patched by an edit: redrawn, the card's state kept.
    void setResult(const ProcessedResult& result);
    // New ids: buttons back, undimmed, the editor closed, the delays anew.
    void setSavedItems(const QStringList& savedItemIds, const QList<int>& savedItemEntries);

    const ProcessedResult& result() const { return m_result; }
    std::vector<ProcessedResult> allItems() const;
    QStringList savedItemIds() const { return m_savedItemIds; }
    std::optional<QString> savedIdForEntry(int index) const;

    bool isEditing() const { return m_isEditing; }
    bool showButtons() const { return m_showButtons; }
    bool buttonsDimmed() const { return m_buttonsDimmed; }
    int editingItemIndex() const { return m_editingItemIndex; }

    void startEditing(int itemIndex);
    void saveEdit();
    void cancelEdit();

    // Views, for tests and the panel.
    QList<IntentItemBox*> itemBoxes() const;
    IntentEditForm* editForm() const;
    QWidget* buttonRow() const { return m_buttonRow; }
    CapsuleButton* editButton() const { return m_editButton; }
    CapsuleButton* discardButton() const { return m_discardButton; }
    // The row's drawn opacity (0.4 once dimmed, eased).
    qreal buttonRowOpacity() const;
    const QTimer& dimTimer() const { return m_dimTimer; }
    const QTimer& hideTimer() const { return m_hideTimer; }

    // --- Shared by the command cards --------------------------------------
    // Each word's first letter upper case, the rest lower case.
    static QString capitalized(const QString& text);
    // The type word capitalized, or "Unknown".
    static QString typeLabel(const std::optional<QString>& type);
    static QColor intentColor(const std::optional<QString>& type, ColorScheme scheme);
    static QString intentIcon(const std::optional<QString>& type);
    // "2025-03-04" -> "Tue Mar 4"; other text unchanged.
    static QString displayDate(const QString& date);
    // "14:05" -> "2:05 PM", "14:00" -> "2 PM"; other text unchanged.
    static QString displayTime(const QString& time);

private:
    void rebuildEntries();
    void refreshButtons();
    void scheduleButtonFade();
    void dimButtons();
    void hideButtons();
    void applyRowOpacity();

    ProcessedResult m_result;
    QStringList m_savedItemIds;
    QList<int> m_savedItemEntries;
    DiscardHandler m_onDiscard;
    UpdateHandler m_onUpdate;
    FadeDelays m_delays;

    bool m_isEditing = false;
    bool m_showButtons = true;
    bool m_buttonsDimmed = false;
    int m_editingItemIndex = 0;

    QWidget* m_entries;
    QList<QWidget*> m_entryViews;
    QPointer<IntentEditForm> m_editor;
    QWidget* m_buttonRow;
    CapsuleButton* m_editButton;
    CapsuleButton* m_discardButton;
    PaperTransition* m_dim;
    // The row fading out once the buttons go; it is hidden at the end.
    PaperTransition* m_fadeOut;
    bool m_rowFading = false;
    QTimer m_dimTimer;
    QTimer m_hideTimer;
};

} // namespace kestrin
