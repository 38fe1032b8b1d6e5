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
    static constexpr int padding = 14;
    static constexpr int sectionSpacing = 10;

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
