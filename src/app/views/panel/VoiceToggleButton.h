#pragma once

#include <QAbstractButton>
#include <QString>

class QTimer;
class QVariantAnimation;

namespace kestrin {

class AppViewModel;
class PaperTransition;

// The capsule in the overlay header: a click starts a recording while the
// pipeline is idle and stops it while recording; between clicks it shows
// what the pipeline is doing (the hotkey to hold, a speech model loading,
// downloading or still to set up, a pulsing red mark while recording, a
// spinner and the status line while a command runs, the last result).
class VoiceToggleButton : public QAbstractButton {
    Q_OBJECT
public:
    // What the capsule shows, chosen from the pipeline and speech model.
    enum class Look { loadingModel, downloading, ready, setupNeeded, recording, done, error, busy };
    Q_ENUM(Look)

    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 3;
    static constexpr int spacing = 4;
    static constexpr int pulseBox = 16;
    static constexpr int haloSize = 14;
    static constexpr int dotSize = 6;
    static constexpr int spinnerSize = 10;
    static constexpr int pulseHalfPeriodMs = 800;
    static constexpr qreal pulsePeak = 1.6;

    explicit VoiceToggleButton(AppViewModel& model, QWidget* parent = nullptr);
    ~VoiceToggleButton() override;

    Look look() const;
    // The symbol before the text ("" for the spinner and the pulse mark).
    QString symbol() const;
    QString text() const;
    // The text as drawn at the present width: text() or, cut short, its
    // start and an ellipsis.
    QString shownText() const;
    QColor textColor() const;
    bool showsSpinner() const;
    // Whether the model takes a click now (idle or recording).
    bool isClickable() const;
    // Whether the text is cut short at the capsule's present width.
    bool isTextCut() const;
    // What resting the pointer on the capsule shows: the whole text when it
    // is cut short, then the tooltip set from outside (a hotkey notice).
    QString shownToolTip() const;

    // The recording halo: pulsing from the change to recording until any
    // other change; its scale is 1.0 whenever it does not pulse.
    bool isPulsing() const { return m_pulsing; }
    qreal pulseScale() const { return m_pulseScale; }
    bool isHovering() const { return m_hovering; }

    // The hotkey as the hotkey manager writes it.
    QString hotkeyText() const { return m_hotkeyText; }
    void setHotkeyText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The text became cut short, or whole again.
    void textCutChanged(bool cut);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void toggle();
    void pipelineStateChanged();
    void refresh();
    void refreshSpinner();
    int leadingWidth() const;
    qreal textWidth() const;
    void noteTextCut();

    AppViewModel& m_model;
    QString m_hotkeyText;
    bool m_hovering = false;
    bool m_pulsing = false;
    bool m_textCut = false;
    qreal m_pulseScale = 1.0;
    PaperTransition* m_hover;
    QVariantAnimation* m_pulse = nullptr;
    QTimer* m_spinner;
    int m_spinnerStep = 0;
};

} // namespace kestrin
