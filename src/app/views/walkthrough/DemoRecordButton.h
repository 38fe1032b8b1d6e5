#pragma once

#include "app/views/walkthrough/DemoResultCard.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QVBoxLayout;

namespace kestrin {

class AppViewModel;

// The walkthrough's press-and-hold button: a press starts a real recording
// through the application model, the release stops it, exactly as the global
// hotkey does. Under it: the card of the item the command was understood as,
// or a line saying what became of the last one ("Added: ", "Cancelled: ",
// "Not added: "), or what was heard while the command is being understood,
// and a reminder of the hotkey. Desktop palette colours; main thread only.
class DemoRecordButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int paddingH = 16;
    static constexpr int paddingV = 8;
    static constexpr int markSpacing = 6;
    static constexpr int stackSpacing = 6;

    explicit DemoRecordButton(AppViewModel& viewModel, QWidget* parent = nullptr);
    ~DemoRecordButton() override;

    // The title of the item the demo last showed on its card (none when it
    // had no title, or after a press).
    std::optional<QString> demoResult() const { return m_demoResult; }
    // What became of that item.
    DemoResultCard::Outcome demoOutcome() const { return m_outcome; }

    bool isRecording() const;
    bool isProcessing() const;
    bool isBusy() const { return isRecording() || isProcessing(); }

    // What the capsule shows: its label and its leading mark ("spinner",
    // "dot" or a symbol name).
    QString label() const;
    QString leadingMark() const;
    QRect capsuleRect() const;
    // The card while one is shown, else none.
    DemoResultCard* card() const { return m_card; }
    // The line under the button ("Added: ...", "Heard: ..."); empty when hidden.
    QString resultLine() const;
    // The hotkey reminder; empty while hidden.
    QString hintText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The label and the leading mark, for the state the button is in.
    std::pair<QString, QString> face() const;
    void gestureChanged();
    void gestureEnded();
    void refresh();
    void pipelineStateChanged();
    int capsuleHeight() const;
    QString failurePrefix() const;
    void setLine(const QString& text);
    QFont labelFont() const;

    AppViewModel& m_model;
    QVBoxLayout* m_layout;
    QPointer<DemoResultCard> m_card;
    QLabel* m_line;
    QLabel* m_hint;
    QTimer m_spin;
    int m_spinAngle = 0;
    bool m_pressed = false;

    std::optional<QString> m_demoResult;
    DemoResultCard::Outcome m_outcome = DemoResultCard::Outcome::pending;
    // The shown command has not ended yet: its outcome is still to come.
    bool m_awaitingOutcome = false;
    std::optional<QString> m_shownType;
    QString m_failure;
    QString m_fullLine;
};

} // namespace kestrin
