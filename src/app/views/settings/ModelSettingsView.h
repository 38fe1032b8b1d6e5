#pragma once

#include "core/modelmanager/STTEngine.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;

namespace kestrin {

class AppViewModel;
class ModelManager;
class SettingsLabel;
class SettingsButton;

// The Models tab: the speech engine choice, every speech engine and the
// language model with a badge that follows its download and load state, and
// the actions that fit that state (download, retry, delete, show the folder
// in the file manager). It keeps no state of its own: everything shown is
// read from the application model's ModelManager whenever that announces a
// change (coalesced to one rebuild per turn of the event loop).
class ModelSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ModelSettingsView(AppViewModel& model, QWidget* parent = nullptr);
    ~ModelSettingsView() override;

    // What a row's badge shows, in words, for tests and diagnostics:
    // "Built-in", "Starting...", "45%", "Loading...", "Ready",
    // "Downloaded", "Error: <message>", "Download", "Download (disabled)".
    QString engineBadge(STTEngine engine) const;
    QString llmBadge() const;
    // Whether a row offers "Show in Files", and the language model's size.
    bool showsFolderButton(STTEngine engine) const;
    bool showsLLMFolderRow() const;
    QString llmSizeText() const;
    bool showsLLMNote() const;
    QComboBox* enginePicker() const { return m_engine; }
    // The button of that label in an engine's or the language model's row
    // (none: the row does not show it).
    SettingsButton* engineButton(STTEngine engine, const QString& label) const;
    SettingsButton* llmButton(const QString& label) const;

    // Rebuilds now (the view does it itself a turn after each change).
    void refresh();

    // A folder's size for the language-model row: every file below it that
    // is not hidden (hidden folders are not entered), in bytes as the file
    // manager writes them ("1.85 GB"); none when the folder cannot be read.
    static std::optional<QString> directorySize(const QString& path);
    // The bytes of a size as shown.
    static QString formatByteCount(qint64 bytes);
    // A download's progress as a whole percentage, 0..100; none when the
    // progress is not above 0 (not a number included), which shows
    // "Starting...".
    static std::optional<int> percentage(double progress);

private:
    class Badge;
    struct EngineRow;

    void scheduleRefresh();
    void refreshWhisperBadge(STTEngine engine, Badge& badge);
    void refreshLLMBadge();
    static void openFolder(const QString& path);

    AppViewModel& m_model;
    QComboBox* m_engine = nullptr;
    QHash<int, EngineRow*> m_rows;
    Badge* m_llmBadge = nullptr;
    QWidget* m_llmFolderRow = nullptr;
    SettingsLabel* m_llmSize = nullptr;
    bool m_refreshQueued = false;
    // The variant whose download from this tab failed last.
    std::optional<QString> m_failedWhisperDownload;
};

} // namespace kestrin
