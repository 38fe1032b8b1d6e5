/*
 * Shows the entries of a result as boxes, with a button row that dims and later fades out.
 * rebuildEntries recreates the boxes from m_result, the saved ids and the editing state, while
 * refreshButtons derives the row's visibility from the flags; methods that change this state set
 * their fields first and then call these. Two timers drive dimButtons and hideButtons, and two
 * transitions feed applyRowOpacity. An edit runs from startEditing through the form to saveEdit,
 * which passes the values to the update handler and closes the form.
 */
#include "app/views/cards/IntentCard.h"

#include "app/views/cards/IntentEditForm.h"
#include "app/views/cards/IntentItemBox.h"
#include "app/views/paper/CapsuleButton.h"
#include "app/views/paper/RowActionButton.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// A whole base-10 number with an optional sign and nothing else.
std::optional<long long> strictInteger(const QString& text)
{
    int start = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        start = 1;
    // A sign alone has no digits and is refused here. The digits are checked by hand because
    // toLongLong would also accept surrounding whitespace; a number too large for it still fails
    // through ok.
    if (start >= text.size())
        return std::nullopt;
    for (int k = start; k < text.size(); ++k) {
        if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

} // namespace

IntentCard::IntentCard(const ProcessedResult& result, const QStringList& savedItemIds, const QList<int>& savedItemEntries,
                       DiscardHandler onDiscard, UpdateHandler onUpdate, QWidget* parent, FadeDelays delays)
    : QWidget(parent)
    , m_result(result)
    , m_onDiscard(std::move(onDiscard))
    , m_onUpdate(std::move(onUpdate))
    , m_delays(delays)
    , m_entries(new QWidget(this))
    , m_buttonRow(new QWidget(this))
    , m_dim(new PaperTransition(this, 500, QEasingCurve::OutCubic))
    , m_fadeOut(new PaperTransition(this, 300, QEasingCurve::OutCubic))
{
    setAccessibleName(QStringLiteral("Command"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    auto* entries = new QVBoxLayout(m_entries);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(spacing);
    column->addWidget(m_entries);

    CapsuleButton::Style edit;
    edit.icon = QStringLiteral("pencil");
    edit.font = PaperTheme::detail();
    edit.tint = &PaperTheme::intentAccent;
    m_editButton = new CapsuleButton(QStringLiteral("Edit"), edit, m_buttonRow);
    // Copied from the edit style, so both buttons share the font and differ only in icon and tint.
    CapsuleButton::Style discard = edit;
    discard.icon = QStringLiteral("trash");
    discard.tint = &PaperTheme::cancelAccent;
    m_discardButton = new CapsuleButton(QStringLiteral("Discard"), discard, m_buttonRow);
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(m_editButton);
    buttons->addWidget(m_discardButton);
    buttons->addStretch(1);
    column->addWidget(m_buttonRow);

    connect(m_editButton, &QAbstractButton::clicked, this, [this] {
        // The first entry that has a stored item: an entry without one could
        // be opened but never saved.
        const int count = int(allItems().size());
        for (int k = 0; k < count; ++k) {
            if (savedIdForEntry(k)) {
                startEditing(k);
                return;
            }
        }
    });
    connect(m_discardButton, &QAbstractButton::clicked, this, [this] {
        // The handler may end this card; nothing of it is touched afterwards.
        if (m_onDiscard)
            m_onDiscard();
    });
    connect(m_dim, &PaperTransition::valueChanged, this, &IntentCard::applyRowOpacity);
    connect(m_fadeOut, &PaperTransition::valueChanged, this, [this](qreal gone) {
        applyRowOpacity();
        // At the end of the fade the flag is cleared first, so refreshButtons now finds no reason
        // to keep the row visible and hides it.
        if (gone >= 1.0 && m_rowFading) {
            m_rowFading = false;
            refreshButtons();
        }
    });

    m_dimTimer.setSingleShot(true);
    m_hideTimer.setSingleShot(true);
    connect(&m_dimTimer, &QTimer::timeout, this, &IntentCard::dimButtons);
    connect(&m_hideTimer, &QTimer::timeout, this, &IntentCard::hideButtons);

    // The ids must be in place before the first rebuild, since both the pencils and the button row
    // depend on them. Without ids the row stays hidden and no fade is started.
    m_savedItemIds = savedItemIds;
    m_savedItemEntries = savedItemEntries;
    rebuildEntries();
    refreshButtons();
    if (!m_savedItemIds.isEmpty())
        scheduleButtonFade();
}

std::vector<ProcessedResult> IntentCard::allItems() const
{
    // A result with a list stands for its entries, and one without stands for itself. A list that
    // is present but empty gives no boxes at all.
    if (m_result.items)
        return *m_result.items;
    return {m_result};
}

std::optional<QString> IntentCard::savedIdForEntry(int index) const
{
    if (index < 0)
        return std::nullopt;
    // With ids "a" and "b" and entries 0 and 2, entry 2 is found at position 1 and gives "b",
    // while entry 1 gives none. When the lists differ in length or the entries are empty, the
    // index is used directly as the position in the ids.
    if (m_savedItemEntries.size() == m_savedItemIds.size() && !m_savedItemEntries.isEmpty()) {
        const qsizetype at = m_savedItemEntries.indexOf(index);
        return at >= 0 ? std::optional<QString>(m_savedItemIds[at]) : std::nullopt;
    }
    return index < m_savedItemIds.size() ? std::optional<QString>(m_savedItemIds[index]) : std::nullopt;
}

void IntentCard::setResult(const ProcessedResult& result)
{
    // The editing flag is untouched, so rebuildEntries puts an open form back with whatever has
    // been typed into it.
    m_result = result;
    rebuildEntries();
}

void IntentCard::setSavedItems(const QStringList& savedItemIds, const QList<int>& savedItemEntries)
{
    m_savedItemIds = savedItemIds;
    m_savedItemEntries = savedItemEntries;
    m_showButtons = true;
    m_buttonsDimmed = false;
    // Cleared before the rebuild below, which then drops an open form instead of putting it back.
    m_isEditing = false;
    m_dim->setTarget(false);
    // Cleared before the fade is turned back, so a value still at 1 doesn't count as the end of a
    // fade and hide the row again.
    m_rowFading = false;
    m_fadeOut->setTarget(false);
    applyRowOpacity();
    rebuildEntries();
    refreshButtons();
    scheduleButtonFade();
}

IntentEditForm* IntentCard::editForm() const
{
    return m_editor;
}

QList<IntentItemBox*> IntentCard::itemBoxes() const
{
    QList<IntentItemBox*> boxes;
    // The list also holds the edit form while one is open; the cast leaves it out.
    for (QWidget* view : m_entryViews) {
        if (auto* box = qobject_cast<IntentItemBox*>(view))
            boxes << box;
    }
    return boxes;
}

void IntentCard::rebuildEntries()
{
    auto* layout = static_cast<QVBoxLayout*>(m_entries->layout());
    for (QWidget* view : m_entryViews) {
        layout->removeWidget(view);
        // The form being edited is only taken out of the layout. The loop below puts the same
        // widget back, so its input survives the rebuild.
        if (view == m_editor && m_isEditing)
            continue;
        // Later: this may run inside a click on one of these views.
        view->hide();
        view->deleteLater();
    }
    m_entryViews.clear();
    // Once editing has ended the pointer is reset by hand, because a QPointer turns null only when
    // the deferred deletion really happens.
    if (!m_isEditing && m_editor) {
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }

    const std::vector<ProcessedResult> items = allItems();
    for (int k = 0; k < int(items.size()); ++k) {
        QWidget* view = nullptr;
        if (m_isEditing && k == m_editingItemIndex && m_editor) {
            view = m_editor;
        } else {
            // A single entry needs no pencil, as the row's Edit button already opens it. Without a
            // stored id an edit couldn't be saved, so such an entry gets none either.
            const bool pencil = items.size() > 1 && savedIdForEntry(k) && m_showButtons;
            auto* box = new IntentItemBox(items[size_t(k)], k, pencil, m_entries);
            connect(box, &IntentItemBox::editRequested, this, &IntentCard::startEditing);
            view = box;
        }
        layout->addWidget(view);
        view->show();
        m_entryViews << view;
    }
    updateGeometry();
}

void IntentCard::applyRowOpacity()
{
    // The two effects multiply. Fully dimmed gives 1 - 0.6 * 1 = 0.4, and halfway through the
    // fade-out that becomes 0.4 * 0.5 = 0.2.
    PaperTheme::setOpacity(m_buttonRow, (1.0 - (1.0 - dimmedOpacity) * m_dim->value()) * (1.0 - m_fadeOut->value()));
}

void IntentCard::refreshButtons()
{
    // Once the buttons go, the row stays on screen only for its fade.
    const bool shown = !m_savedItemIds.isEmpty() && (m_showButtons || m_rowFading) && !m_isEditing;
    // During the fade the row is visible but its buttons are disabled, because m_showButtons is
    // already false by then.
    m_buttonRow->setVisible(shown);
    m_editButton->setEnabled(shown && m_showButtons);
    m_discardButton->setEnabled(shown && m_showButtons);
    updateGeometry();
}

void IntentCard::scheduleButtonFade()
{
    // One pair of delays per card, restarted by new ids: earlier ones can
    // never hide the buttons of ids that have just arrived.
    m_dimTimer.start(m_delays.dimMs);
    m_hideTimer.start(m_delays.hideMs);
}

void IntentCard::dimButtons()
{
    // Dimming changes only the look; the buttons stay enabled until hideButtons runs.
    m_buttonsDimmed = true;
    m_dim->setTarget(true);
}

void IntentCard::hideButtons()
{
    m_showButtons = false;
    // Set before the transition starts, because its valueChanged handler looks at this flag to
    // finish the fade. With animations off it stays false, and refreshButtons hides the row at
    // once.
    m_rowFading = PaperTheme::animationsEnabled() && (m_fadeOut->value() < 1.0 || m_fadeOut->isRunning());
    m_fadeOut->setTarget(true);
    refreshButtons();
    // The pencils go with the row.
    for (IntentItemBox* box : itemBoxes()) {
        // Hidden in place, without a rebuild; later rebuilds leave the pencils out because
        // m_showButtons is false.
        if (box->pencil())
            box->pencil()->hide();
    }
}

qreal IntentCard::buttonRowOpacity() const
{
    return PaperTheme::inheritedOpacity(m_buttonRow);
}

void IntentCard::startEditing(int itemIndex)
{
    const std::vector<ProcessedResult> items = allItems();
    if (itemIndex < 0 || itemIndex >= int(items.size()))
        return;
    // A form that is already open is closed first, and its values are dropped without being saved.
    if (m_editor) {
        m_isEditing = false;
        rebuildEntries();
    }
    m_editingItemIndex = itemIndex;
    // The index and the form must both be set before the rebuild, which puts the form where that
    // entry's box would be. Focus comes last, once the form has been laid out and shown.
    m_editor = new IntentEditForm(items[size_t(itemIndex)], [this] { saveEdit(); }, [this] { cancelEdit(); }, m_entries);
    m_isEditing = true;
    rebuildEntries();
    refreshButtons();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void IntentCard::saveEdit()
{
    if (!m_isEditing || !m_editor)
        return;
    // Without a stored id, or while the form can't be saved, nothing is reported and the form
    // stays open.
    const std::optional<QString> id = savedIdForEntry(m_editingItemIndex);
    if (!id || !m_editor->canSave())
        return;
    const IntentEditForm::Values v = m_editor->values();
    // The values are copied out and the card is guarded because the handler may destroy it; after
    // that no member may be touched.
    QPointer<IntentCard> self(this);
    if (m_onUpdate)
        m_onUpdate(*id, v.title, v.date, v.time, v.endTime, v.recurrence);
    if (!self)
        return;
    // Here this only closes the form, as the values have been reported. If the handler already
    // ended the editing through setSavedItems, it returns at once.
    cancelEdit();
}

void IntentCard::cancelEdit()
{
    if (!m_isEditing)
        return;
    m_isEditing = false;
    rebuildEntries();
    refreshButtons();
}

QString IntentCard::capitalized(const QString& text)
{
    // Only whitespace starts a new word: "TEAM re-sync" becomes "Team Re-sync".
    QString out = text.toLower();
    bool atWordStart = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            c = c.toUpper();
            atWordStart = false;
        }
    }
    return out;
}

QString IntentCard::typeLabel(const std::optional<QString>& type)
{
    return type ? capitalized(*type) : QStringLiteral("Unknown");
}

QColor IntentCard::intentColor(const std::optional<QString>& type, ColorScheme scheme)
{
    // The comparison is case-sensitive, and a missing type equals none of the words, so both
    // "Event" and no type end in the secondary ink. intentIcon below follows the same chain and
    // should gain any new type together with this one.
    if (type == QLatin1String("event"))
        return PaperTheme::eventAccent(scheme);
    if (type == QLatin1String("todo"))
        return PaperTheme::todoAccent(scheme);
    if (type == QLatin1String("reminder"))
        return PaperTheme::reminderAccent(scheme);
    if (type == QLatin1String("cancel"))
        return PaperTheme::cancelAccent(scheme);
    return PaperTheme::inkSecondary(scheme);
}

QString IntentCard::intentIcon(const std::optional<QString>& type)
{
    if (type == QLatin1String("event"))
        return QStringLiteral("calendar");
    if (type == QLatin1String("todo"))
        return QStringLiteral("checklist");
    if (type == QLatin1String("reminder"))
        return QStringLiteral("bell");
    if (type == QLatin1String("cancel"))
        return QStringLiteral("xmark.circle");
    return QStringLiteral("questionmark.circle");
}

QString IntentCard::displayDate(const QString& date)
{
    // The parse also rejects dates that don't exist, so "2025-02-30" is returned as it came.
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return date;
    // The locale is fixed so that the names stay English whatever the system's language.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("ddd MMM d"));
}

QString IntentCard::displayTime(const QString& time)
{
    const QStringList pieces = time.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // A time with seconds such as "14:05:00" splits into three pieces and is returned unchanged.
    if (pieces.size() != 2)
        return time;
    const auto hour = strictInteger(pieces[0]);
    const auto minute = strictInteger(pieces[1]);
    if (!hour || !minute)
        return time;
    const long long h = *hour;
    const long long m = *minute;
    const QString period = h < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    // Midnight and noon both show 12: hour 0 gives 12 AM, 12 gives 12 PM, and 14 gives 2 PM.
    const long long shown = h == 0 ? 12 : (h < 13 ? h : h - 12);
    // Minutes are padded to two digits, so 5 shows as "05", and left out altogether on the full
    // hour.
    if (m != 0)
        return QStringLiteral("%1:%2 %3").arg(shown).arg(m, 2, 10, QLatin1Char('0')).arg(period);
    return QStringLiteral("%1 %2").arg(shown).arg(period);
}

} // namespace kestrin
