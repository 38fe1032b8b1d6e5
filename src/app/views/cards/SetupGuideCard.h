#pragma once

#include "core/modelmanager/ModelStates.h"
#include "core/modelmanager/STTEngine.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace kestrin {

class AppViewModel;
class BusySpinner;
class CapsuleButton;
class CardLabel;
class CardSymbol;
class SetupProgressBar;

// The card the overlay shows while the models a voice command needs are not
// usable: which model is missing or busy, a spinner and a progress bar while
// one downloads or loads, else "Open Settings" to get them. Everything it
// shows is read afresh from the model manager's engine choice and the two
// model states at each change; it keeps no state of its own.
class SetupGuideCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 12;
    static constexpr int spacing = 8;
    static constexpr qreal cornerRadius = 8;

    // What the card shows for one set of states.
    struct Look {
        QString header;
        QString message;
        bool busy = false;
        // The fraction the bar shows; absent: no bar.
        std::optional<double> progress;
        bool operator==(const Look&) const = default;
    };
    static Look lookFor(STTEngine engine, const ModelLifecycleState& whisper, const ModelLifecycleState& llm);
    // "42%" for a fraction; the fraction is clamped to 0..1 first.
    static QString percentText(double fraction);

    explicit SetupGuideCard(AppViewModel& viewModel, QWidget* parent = nullptr);

    Look look() const { return m_look; }
    CardLabel* headerLabel() const { return m_header; }
    CardLabel* messageLabel() const { return m_message; }
    BusySpinner* spinner() const { return m_spinner; }
    CardSymbol* idleIcon() const { return m_icon; }
    SetupProgressBar* progressBar() const { return m_bar; }
    CardLabel* percentLabel() const { return m_percent; }
    QWidget* actionRow() const { return m_actionRow; }
    CapsuleButton* settingsButton() const { return m_settings; }

signals:
    // "Open Settings": the owner opens the settings window and brings it to
    // the front.
    void openSettingsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppViewModel& m_viewModel;
    Look m_look;
    BusySpinner* m_spinner;
    CardSymbol* m_icon;
    CardLabel* m_header;
    CardLabel* m_message;
    QWidget* m_progressRow;
    SetupProgressBar* m_bar;
    CardLabel* m_percent;
    QWidget* m_actionRow;
    CapsuleButton* m_settings;
};

} // namespace kestrin
