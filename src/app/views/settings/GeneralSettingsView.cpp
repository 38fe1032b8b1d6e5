#include "app/views/settings/GeneralSettingsView.h"

#include "app/model/AppViewModel.h"
#include "app/services/UpdateChecker.h"
#include "app/views/settings/SegmentedPicker.h"
#include "app/views/settings/SettingsButton.h"
#include "app/views/settings/SettingsLabel.h"
#include "app/views/settings/SettingsPage.h"
#include "app/views/settings/SettingsSection.h"
#include "app/views/settings/SettingsSwitch.h"
#include "app/views/settings/ShortcutRecorderView.h"
#include "app/views/settings/StatusBadge.h"
#include "core/foundation/Settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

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

} // namespace

GeneralSettingsView::GeneralSettingsView(AppViewModel& model, std::unique_ptr<UpdateChecker> checker, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_checker(std::move(checker))
{
    setObjectName(QStringLiteral("generalSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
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
    hotkeyColumn->addWidget(
        new SettingsLabel(QStringLiteral("Hold to record, release to transcribe"), Tone::secondary, Style::caption, hotkeyRow));
    hotkey->addRow(hotkeyRow);
    page->addSection(hotkey);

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
    m_notes = new SettingsLabel({}, Tone::secondary, Style::caption, m_updateRow);
    m_notes->setObjectName(QStringLiteral("releaseNotes"));
    m_notes->setWordWrap(true);
    updateColumn->addWidget(m_notes);
    version->addRow(m_updateRow);

    m_upToDate = new SettingsLabel(QStringLiteral("You're up to date"), Tone::secondary, Style::callout);
    m_upToDate->setObjectName(QStringLiteral("upToDateLabel"));
    version->addRow(m_upToDate);
    page->addSection(version);
    page->finish();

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
        m_notes->setText(notes);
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
    return !m_updateRow->isHidden() && !m_notes->isHidden() ? m_notes->text() : QString();
}

QWidget* GeneralSettingsView::downloadButton() const
{
    return m_download;
}

} // namespace kestrin
