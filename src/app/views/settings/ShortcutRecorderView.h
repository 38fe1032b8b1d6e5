#pragma once

#include "app/views/paper/KeyboardHold.h"

#include <QString>
#include <QWidget>

class QAbstractButton;

namespace kestrin {

class SettingsLabel;

// The hotkey recorder: "Record shortcut" and a button showing the current
// push-to-talk key. A click starts a capture; the next key pressed with
// Ctrl, Alt or Super (Shift may come along, but Shift alone would take a
// typing key) becomes the hotkey, installed and stored by HotkeyManager. A
// second click ends the capture unchanged. While a capture runs every key
// press that reaches Kestrin is taken by it, so none types into a field or
// fires a shortcut. On X11 the capture holds the whole keyboard, so a
// combination the window manager keeps for itself reaches the recorder too;
// it lets go when the capture ends or the window loses the focus.
//
// A combination the system refuses is never stored: the capture goes on and
// says so. The capture ends when the recorder leaves the screen (its tab
// changes or the window closes), so it never goes on taking keys unseen.
class ShortcutRecorderView : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonMinimumWidth = 80;
    static constexpr int buttonPaddingH = 8;
    static constexpr int buttonPaddingV = 4;
    static constexpr int buttonRadius = 4;

    explicit ShortcutRecorderView(QWidget* parent = nullptr);
    ~ShortcutRecorderView() override;

    bool isRecording() const { return m_isRecording; }
    // The hotkey text shown outside a capture.
    QString displayText() const { return m_displayText; }
    // What the button shows now: "Press keys..." while capturing.
    QString buttonText() const;
    // The note under a refused combination; empty when none.
    QString refusalText() const;
    QAbstractButton* button() const { return m_button; }

    void toggleRecording();
    void startRecording();
    void stopRecording();

signals:
    void recordingChanged(bool recording);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Handles one key press of a capture.
    void capture(const class QKeyEvent& event);
    // Under the key while another program holds it.
    void showWhetherTaken();
    void showRefusal(const QString& refusal);

    bool m_isRecording = false;
    bool m_filterInstalled = false;
    KeyboardHold m_keyboard;
    QString m_displayText;
    QAbstractButton* m_button = nullptr;
    SettingsLabel* m_refusal = nullptr;
};

} // namespace kestrin
