#include "app/views/settings/GeneralSettingsView.h"

#include "app/model/AppViewModel.h"
#include "app/services/HotkeyManager.h"
#include "app/services/UpdateChecker.h"
#include "app/views/paper/PlainText.h"
#include "app/views/settings/SegmentedPicker.h"
#include "app/views/settings/SettingsButton.h"
#include "app/views/settings/SettingsLabel.h"
#include "app/views/settings/SettingsPage.h"
#include "app/views/settings/SettingsSection.h"
#include "app/views/settings/SettingsSwitch.h"
#include "app/views/settings/ShortcutRecorderView.h"
#include "app/views/settings/StatusBadge.h"
#include "foundation/Settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kestrin {

namespace {

using Tone = SettingsLabel::Tone;
using Style = SettingsLabel::Style;

const SegmentedPicker::Options themeOptions{
    {QStringLiteral("system"), QStringLiteral("System")},
    {QStringLiteral("light"), QStringLiteral("Light")},
    {QStringLiteral("dark"), QStringLiteral("Dark")},
};

const QList<QPair<QString, QString>> positionOptions{
    {QStringLiteral("bottom-right"), QStringLiteral("Bottom Right")},
    {QStringLiteral("bottom-left"), QStringLiteral("Bottom Left")},
    {QStringLiteral("top-right"), QStringLiteral("Top Right")},
    {QStringLiteral("top-left"), QStringLiteral("Top Left")},
};

// A row of a title at the leading edge and a control at the trailing edge.
QWidget* titledRow(const QString& title, QWidget* control)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsLabel(title, Tone::primary, Style::body, row));
    layout->addStretch(1);
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

// At most `maxLines` lines of `text` as wrapped at `width`, the last one cut
// short with an ellipsis when more would follow.
QString elidedLines(const QString& text, const QFont& font, int width, int maxLines)
{
    QString flowing = text;
    flowing.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    flowing.replace(u'\n', QChar::LineSeparator);
    // Where each line starts, as the label would wrap it.
    QList<int> starts;
    {
        QTextLayout layout(flowing, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            starts << line.textStart();
        }
        layout.endLayout();
    }
    starts << int(flowing.size());
    QStringList lines;
    const int count = int(starts.size()) - 1;
    for (int i = 0; i < count && i < maxLines; ++i) {
        const bool last = i == maxLines - 1 && count > maxLines;
        QString piece = flowing.mid(starts[i], last ? -1 : starts[i + 1] - starts[i]);
        piece.replace(QChar::LineSeparator, u' ');
        piece = piece.trimmed();
        if (last) {
            // What follows is cut short; said with an ellipsis even where the
            // rest of this line would still fit.
            const QFontMetrics metrics(font);
            piece = metrics.elidedText(piece.simplified() + QChar(0x2026), Qt::ElideRight, width);
            if (!piece.endsWith(QChar(0x2026)))
                piece += QChar(0x2026);
        }
        lines << piece;
    }
    return lines.join(u'\n');
}

// The whole release notes as a tooltip, wrapped however long a note runs.
QString notesToolTip(const QString& notes)
{
    return wrappedPlainToolTip(notes.left(4000));
}

} // namespace

// The release notes in a box of a few lines: the window has a fixed size and
// the Version section is its last, so notes of any length would push it past
// the bottom. The whole text is in the tooltip.
class ReleaseNotesLabel : public SettingsLabel {
public:
    static constexpr int mostLines = 3;

    explicit ReleaseNotesLabel(QWidget* parent)
        : SettingsLabel({}, Tone::secondary, Style::caption, parent)
    {
        setWordWrap(true);
    }

    void setNotes(const QString& notes)
    {
        m_notes = notes;
        reflow();
    }
    QString notes() const { return m_notes; }
    // As many lines as the page has room for, one at least.
    void setMaxLines(int lines)
    {
        lines = std::clamp(lines, 1, mostLines);
        if (lines == m_maxLines)
            return;
        m_maxLines = lines;
        reflow();
    }
    int maxLines() const { return m_maxLines; }
    // The height of the box at `lines` lines (what the label adds to them).
    int heightFor(int lines) const
    {
        const int lineSpacing = QFontMetrics(font()).lineSpacing();
        const int beside = isHidden() || shownLines() == 0 ? 0 : std::max(0, height() - lineSpacing * shownLines());
        return lineSpacing * lines + beside;
    }
    int shownLines() const { return text().isEmpty() ? 0 : int(text().count(u'\n')) + 1; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        SettingsLabel::resizeEvent(event);
        // Not while the page is being laid out: a new text there would make
        // the scroll area lay it out again, and again.
        if (std::exchange(m_reflowPending, true))
            return;
        QTimer::singleShot(0, this, [this] {
            m_reflowPending = false;
            reflow();
        });
    }
    void changeEvent(QEvent* event) override
    {
        SettingsLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            reflow();
    }

private:
    void reflow()
    {
        const int width = contentsRect().width();
        // Before the first layout there is no width yet: one line until then.
        const QString shown = width > 0 ? elidedLines(m_notes, font(), width, m_maxLines)
                                        : elidedLines(m_notes, font(), QWIDGETSIZE_MAX / 2, 1);
        if (text() != shown)
            setText(shown);
        // Escaped: the notes come from a server and are shown as they are.
        const QString tip = shown == m_notes ? QString() : notesToolTip(m_notes);
        if (toolTip() != tip)
            setToolTip(tip);
    }

    QString m_notes;
    int m_maxLines = mostLines;
    bool m_reflowPending = false;
};

GeneralSettingsView::GeneralSettingsView(AppViewModel& model, std::unique_ptr<UpdateChecker> checker, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_checker(std::move(checker))
{
    setObjectName(QStringLiteral("generalSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
    m_page = page;
    outer->addWidget(page);
    Settings& settings = Settings::instance();

    // Appearance
    auto* appearance = new SettingsSection(QStringLiteral("Appearance"));
    m_theme = new SegmentedPicker(themeOptions);
    m_theme->setObjectName(QStringLiteral("themePicker"));
    m_theme->setValue(settings.stringValue(appearanceModeKey, QStringLiteral("system")));
    connect(m_theme, &SegmentedPicker::valueChanged, this,
            [](const QString& value) { Settings::instance().setValue(appearanceModeKey, value); });
    appearance->addRow(titledRow(QStringLiteral("Theme"), m_theme));
    m_launchAtLogin = new SettingsSwitch(QStringLiteral("Launch at login"));
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    m_launchAtLogin->setChecked(m_model.readLaunchAtLogin());
    // clicked(), not toggled(): only the user's turn reaches the entry.
    connect(m_launchAtLogin, &SettingsSwitch::clicked, this, &GeneralSettingsView::setLaunchAtLogin);
    appearance->addRow(m_launchAtLogin);
    page->addSection(appearance);

    // Hotkey
    auto* hotkey = new SettingsSection(QStringLiteral("Hotkey"));
    auto* hotkeyRow = new QWidget;
    auto* hotkeyColumn = new QVBoxLayout(hotkeyRow);
    hotkeyColumn->setContentsMargins(0, 0, 0, 0);
    hotkeyColumn->setSpacing(6);
    m_recorder = new ShortcutRecorderView(hotkeyRow);
    hotkeyColumn->addWidget(m_recorder);
    m_holdToRecord = new SettingsLabel(QStringLiteral("Hold to record, release to transcribe"), Tone::secondary,
                                       Style::caption, hotkeyRow);
    hotkeyColumn->addWidget(m_holdToRecord);
    // Where this desktop gives Kestrin no hotkey at all, a key to record and
    // an instruction to hold it would promise what does not work.
    m_hotkeyUnavailable = new SettingsLabel(HotkeyManager::unavailableNotice(), Tone::orange, Style::caption, hotkeyRow);
    m_hotkeyUnavailable->setObjectName(QStringLiteral("hotkeyUnavailable"));
    m_hotkeyUnavailable->setWordWrap(true);
    hotkeyColumn->addWidget(m_hotkeyUnavailable);
    hotkey->addRow(hotkeyRow);
    page->addSection(hotkey);
    connect(&HotkeyManager::shared(), &HotkeyManager::availabilityChanged, this,
            &GeneralSettingsView::showHotkeyAvailability);
    showHotkeyAvailability();

    // Overlay
    auto* overlay = new SettingsSection(QStringLiteral("Overlay"));
    m_position = new QComboBox;
    m_position->setObjectName(QStringLiteral("positionPicker"));
    for (const auto& option : positionOptions)
        m_position->addItem(option.second, option.first);
    const int stored = m_position->findData(settings.stringValue(overlayPositionKey, QStringLiteral("top-right")));
    m_position->setCurrentIndex(stored);
    connect(m_position, &QComboBox::activated, this, [this](int index) {
        Settings::instance().setValue(overlayPositionKey, m_position->itemData(index).toString());
    });
    overlay->addRow(titledRow(QStringLiteral("Position"), m_position));
    page->addSection(overlay);

    // Version
    auto* version = new SettingsSection(QStringLiteral("Version"));
    auto* versionLabel =
        new SettingsLabel(QStringLiteral("v") + m_checker->currentVersion(), Tone::secondary, Style::body);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    version->addRow(titledRow(QStringLiteral("Kestrin"), versionLabel));

    m_updateRow = new QWidget;
    auto* updateColumn = new QVBoxLayout(m_updateRow);
    updateColumn->setContentsMargins(0, 0, 0, 0);
    updateColumn->setSpacing(4);
    auto* updateLine = new QHBoxLayout;
    updateLine->setContentsMargins(0, 0, 0, 0);
    m_updateLabel = new StatusBadge(m_updateRow);
    m_updateLabel->setTextStyle(Style::callout);
    updateLine->addWidget(m_updateLabel);
    updateLine->addStretch(1);
    auto* download = new SettingsButton(QStringLiteral("Download"), SettingsButton::Kind::prominent, m_updateRow);
    download->setObjectName(QStringLiteral("updateDownloadButton"));
    // Only an https link is handed to the browser (UpdateChecker).
    connect(download, &SettingsButton::clicked, this, [this] { m_checker->openDownloadPage(); });
    m_download = download;
    updateLine->addWidget(download);
    updateColumn->addLayout(updateLine);
    m_notes = new ReleaseNotesLabel(m_updateRow);
    m_notes->setObjectName(QStringLiteral("releaseNotes"));
    updateColumn->addWidget(m_notes);
    version->addRow(m_updateRow);

    m_upToDate = new SettingsLabel(QStringLiteral("You're up to date"), Tone::secondary, Style::callout);
    m_upToDate->setObjectName(QStringLiteral("upToDateLabel"));
    version->addRow(m_upToDate);
    page->addSection(version);
    page->finish();
    // Whatever else grows (a note under the key, a notice in its place), the
    // release notes give up lines first, so that the page never scrolls.
    page->content()->installEventFilter(this);

    // The pickers show the stored words, also when they change elsewhere
    // (the menu's "Reset Overlay Position", another window).
    connect(&settings, &Settings::changed, this, [this](const QString& key) {
        if (key == appearanceModeKey)
            m_theme->setValue(Settings::instance().stringValue(appearanceModeKey, QStringLiteral("system")));
        else if (key == overlayPositionKey)
            m_position->setCurrentIndex(
                m_position->findData(Settings::instance().stringValue(overlayPositionKey, QStringLiteral("top-right"))));
    });

    for (auto signal : {&UpdateChecker::latestVersionChanged, &UpdateChecker::downloadURLChanged,
                        &UpdateChecker::releaseNotesChanged, &UpdateChecker::hasCheckedChanged,
                        &UpdateChecker::hasResultChanged})
        connect(m_checker.get(), signal, this, &GeneralSettingsView::updateVersionStatus);
    updateVersionStatus();
}

GeneralSettingsView::~GeneralSettingsView() = default;

void GeneralSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    refreshLaunchAtLogin();
    m_checker->checkIfNeeded();
}

void GeneralSettingsView::refreshLaunchAtLogin()
{
    m_launchAtLogin->setChecked(m_model.readLaunchAtLogin());
}

void GeneralSettingsView::setLaunchAtLogin(bool enabled)
{
    // The switch shows what the call left, not what was asked.
    m_launchAtLogin->setChecked(m_model.setLaunchAtLogin(enabled));
}

void GeneralSettingsView::updateVersionStatus()
{
    const UpdateChecker& checker = *m_checker;
    // Only what a check really found is shown: a failed check shows nothing.
    const bool update = checker.hasResult() && checker.updateAvailable() && checker.latestVersion();
    const bool upToDate = !update && checker.hasChecked() && checker.hasResult();
    if (update) {
        m_updateLabel->set(QStringLiteral("Update available: v") + *checker.latestVersion(),
                           QStringLiteral("arrow.down.circle.fill"), Tone::blue);
        m_download->setVisible(checker.safeDownloadURL().has_value());
        const QString notes = checker.releaseNotes().value_or(QString());
        m_notes->setNotes(notes);
        m_notes->setVisible(!notes.isEmpty());
    }
    m_updateRow->setVisible(update);
    m_upToDate->setVisible(upToDate);
}

QString GeneralSettingsView::updateStatusText() const
{
    if (!m_updateRow->isHidden())
        return m_updateLabel->text();
    if (!m_upToDate->isHidden())
        return m_upToDate->text();
    return {};
}

bool GeneralSettingsView::isDownloadButtonShown() const
{
    return !m_updateRow->isHidden() && !m_download->isHidden();
}

QString GeneralSettingsView::releaseNotesText() const
{
    return !m_updateRow->isHidden() ? m_notes->notes() : QString();
}

QString GeneralSettingsView::releaseNotesShown() const
{
    return !m_updateRow->isHidden() && !m_notes->isHidden() ? m_notes->text() : QString();
}

bool GeneralSettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_page && watched == m_page->content()
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        scheduleFit();
    return QWidget::eventFilter(watched, event);
}

void GeneralSettingsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scheduleFit();
}

void GeneralSettingsView::scheduleFit()
{
    // After the layout at hand has settled, once however many asked.
    if (std::exchange(m_fitPending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_fitPending = false;
        fitReleaseNotes();
    });
}

void GeneralSettingsView::fitReleaseNotes()
{
    if (!m_page || m_updateRow->isHidden() || m_notes->notes().isEmpty() || m_notes->width() <= 0)
        return;
    QWidget* content = m_page->content();
    // The page's own width, not the viewport's: a scroll bar coming and
    // going must not change the answer.
    const int room = m_page->viewport()->height();
    const int width = m_page->width() - 2 * m_page->frameWidth();
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(width) : content->minimumSizeHint().height();
    // What the page needs without the notes' lines, then as many lines as
    // fit in what is left; computed, not tried, so that it settles at once.
    const int spacing = m_updateRow->layout()->spacing();
    const int withoutNotes = needed - (m_notes->isHidden() ? 0 : m_notes->heightFor(m_notes->shownLines()) + spacing);
    int lines = ReleaseNotesLabel::mostLines;
    while (lines > 0 && withoutNotes + spacing + m_notes->heightFor(lines) > room)
        --lines;
    // Not even one line: the notes go into the update line's tooltip.
    if (lines > 0)
        m_notes->setMaxLines(lines);
    m_notes->setVisible(lines > 0);
    const QString tip = lines > 0 ? QString() : notesToolTip(m_notes->notes());
    if (m_updateLabel->toolTip() != tip)
        m_updateLabel->setToolTip(tip);
}

void GeneralSettingsView::showHotkeyAvailability()
{
    const HotkeyManager& manager = HotkeyManager::shared();
    const bool available = manager.isAvailable();
    // A desktop that bound no key keeps the recorder (another key may be
    // free) but gets no instruction to hold a key that does nothing.
    m_recorder->setVisible(available);
    m_holdToRecord->setVisible(available && !manager.isUnassigned());
    m_hotkeyUnavailable->setText(available ? HotkeyManager::unassignedNotice() : HotkeyManager::unavailableNotice());
    m_hotkeyUnavailable->setVisible(!available || manager.isUnassigned());
}

QWidget* GeneralSettingsView::downloadButton() const
{
    return m_download;
}

} // namespace kestrin
