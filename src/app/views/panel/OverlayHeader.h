#pragma once

#include <QString>
#include <QWidget>

class QSpacerItem;

namespace kestrin {

class AppViewModel;
class HeaderButton;
class HeaderDateLabel;
class VoiceToggleButton;

// The overlay panel's header row: today's date, the compact, pin and hide
// buttons and the voice button. It shares its width out between the date
// and the voice button's status; what the buttons do is the overlay's.
class OverlayHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 8;
    // The least room between the date and the buttons.
    static constexpr int dateGap = 4;
    // The least room between the header's buttons, taken only where a status
    // would otherwise be cut.
    static constexpr int closeSpacing = 2;

    explicit OverlayHeader(AppViewModel& model, QWidget* parent = nullptr);

    HeaderDateLabel* dateLabel() const { return m_date; }
    HeaderButton* compactButton() const { return m_compactButton; }
    HeaderButton* pinButton() const { return m_pinButton; }
    HeaderButton* hideButton() const { return m_hideButton; }
    VoiceToggleButton* voiceButton() const { return m_voice; }

    // The buttons' symbols and help follow the panel's state and hotkey.
    void setCompact(bool compact);
    void setPinned(bool pinned);
    // Without a working hotkey no hint offers one; the notice saying why is
    // what resting the pointer on the voice button shows.
    void setHotkey(const QString& text, bool available, const QString& notice);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshButtons();
    // The date stays whole beside the voice button's status, which gets the
    // rest of the header.
    void refreshRoom();

    HeaderDateLabel* m_date = nullptr;
    HeaderButton* m_compactButton = nullptr;
    HeaderButton* m_pinButton = nullptr;
    HeaderButton* m_hideButton = nullptr;
    VoiceToggleButton* m_voice = nullptr;
    QSpacerItem* m_dateGap = nullptr;
    bool m_compact = false;
    bool m_pinned = true;
    bool m_hotkeyAvailable = true;
    QString m_hotkeyText;
};

} // namespace kestrin
