#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;

namespace kestrin {

class BarIconButton;

// The one-line strip under the overlay header for typing a command: the
// field, the send arrow and the plus that opens the manual-add form. It
// holds the typed text and nothing else; whether a submit runs is decided
// by the owner (submitRequested), which also owns the form's open flag.
// Escape in the field gives the keyboard back without touching the text.
// A button that Tab brought the focus to shows a focus ring around it.
class TextCommandBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 6;
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 6;
    // Between a focused button and its ring; within the spacing.
    static constexpr int focusRingGap = 3;

    explicit TextCommandBar(QWidget* parent = nullptr);

    // Blank for the bar: nothing left once spaces and tabs are taken off
    // both ends (line breaks count as text).
    static bool isBlank(const QString& text);

    QLineEdit* field() const { return m_field; }
    BarIconButton* sendButton() const { return m_send; }
    BarIconButton* plusButton() const { return m_plus; }

    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& placeholder);
    // The pipeline is busy: the send button waits.
    void setBusy(bool busy);
    void setManualAddOpen(bool open);
    bool isManualAddOpen() const { return m_manualAddOpen; }

signals:
    // Return in the field or a click on send.
    void submitRequested();
    // A click on the plus (or the cross while the form is open).
    void manualAddToggleRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshLook();

    QLineEdit* m_field;
    BarIconButton* m_send;
    BarIconButton* m_plus;
    // The button the keyboard brought the focus to: it wears the ring,
    // drawn by the bar around it as the symbol fills the button whole.
    QWidget* m_keyboardFocus = nullptr;
    bool m_busy = false;
    bool m_manualAddOpen = false;
};

} // namespace kestrin
