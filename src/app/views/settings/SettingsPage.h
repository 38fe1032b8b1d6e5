#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace kestrin {

class SettingsSection;

// The body of one settings tab: its sections stacked with the form's
// padding, scrolled when the window is too short for them.
class SettingsPage : public QScrollArea {
    Q_OBJECT
public:
    // Tight enough that the fullest tab (General with release notes, Models
    // with a Whisper model on disk) fits the fixed window unscrolled.
    static constexpr int padding = 10;
    static constexpr int sectionSpacing = 6;

    explicit SettingsPage(QWidget* parent = nullptr);

    void addSection(SettingsSection* section);
    // Ends the page: what comes after the last section is empty room.
    void finish();
    QWidget* content() const { return m_content; }

private:
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace kestrin
