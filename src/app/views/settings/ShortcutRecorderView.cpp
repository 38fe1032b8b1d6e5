#include "app/views/settings/ShortcutRecorderView.h"

#include "app/services/HotkeyManager.h"
#include "app/views/settings/SettingsLabel.h"
#include "app/views/settings/SettingsStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrin {

namespace {

const QString pressKeysText = QStringLiteral("Press keys...");

// The recorder's button: plain, a quiet fill, the accent while capturing.
class RecorderButton : public QAbstractButton {
public:
    explicit RecorderButton(const ShortcutRecorderView& owner, QWidget* parent)
        : QAbstractButton(parent)
        , m_owner(owner)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // Wide enough for either text, so the row does not jump.
        const int text = std::max(fm.horizontalAdvance(m_owner.displayText()), fm.horizontalAdvance(pressKeysText));
        return {std::max(ShortcutRecorderView::buttonMinimumWidth, text + 2 * ShortcutRecorderView::buttonPaddingH + 2),
                fm.height() + 2 * ShortcutRecorderView::buttonPaddingV};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        const bool recording = m_owner.isRecording();
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, ShortcutRecorderView::buttonRadius, ShortcutRecorderView::buttonRadius);
        QColor wash = settingsstyle::accent(pal);
        wash.setAlphaF(0.2);
        p.fillPath(path, recording ? wash : settingsstyle::quaternaryFill(pal));
        if (recording) {
            p.setPen(QPen(settingsstyle::accent(pal), 1));
            p.drawPath(path);
        } else if (hasFocus()) {
            p.setPen(QPen(settingsstyle::accent(pal), 1.5));
            p.drawPath(path);
        }
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, m_owner.buttonText());
    }

private:
    const ShortcutRecorderView& m_owner;
};

} // namespace

ShortcutRecorderView::ShortcutRecorderView(QWidget* parent)
    : QWidget(parent)
    , m_displayText(HotkeyManager::shared().shownKey())
{
    setObjectName(QStringLiteral("shortcutRecorder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SettingsLabel(QStringLiteral("Record shortcut"), SettingsLabel::Tone::primary,
                                     SettingsLabel::Style::body, this));
    row->addStretch(1);
    m_button = new RecorderButton(*this, this);
    m_button->setObjectName(QStringLiteral("shortcutRecorderButton"));
    connect(m_button, &QAbstractButton::clicked, this, &ShortcutRecorderView::toggleRecording);
    row->addWidget(m_button);
    column->addLayout(row);
    m_refusal = new SettingsLabel({}, SettingsLabel::Tone::red, SettingsLabel::Style::caption, this);
    m_refusal->setObjectName(QStringLiteral("shortcutRecorderRefusal"));
    m_refusal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_refusal->setWordWrap(true);
    m_refusal->hide();
    column->addWidget(m_refusal);

    // The key can change after a capture: the desktop's portal may decline
    // it later, and the manager then returns to the previous key; or the
    // desktop binds another key than the one asked for, or changes it.
    connect(&HotkeyManager::shared(), &HotkeyManager::hotkeyChanged, this, [this] {
        m_displayText = HotkeyManager::shared().shownKey();
        m_button->updateGeometry();
        m_button->update();
        showWhetherTaken();
    });
    connect(&HotkeyManager::shared(), &HotkeyManager::availabilityChanged, this,
            &ShortcutRecorderView::showWhetherTaken);
    // The desktop may turn a key down only after the capture has ended.
    connect(&HotkeyManager::shared(), &HotkeyManager::keyRefused, this, &ShortcutRecorderView::showRefusal);
    showWhetherTaken();
}

void ShortcutRecorderView::showWhetherTaken()
{
    // A capture's own refusal stays until the capture ends.
    if (m_isRecording)
        return;
    const HotkeyManager& manager = HotkeyManager::shared();
    // A capture's refusal goes with it: what shows now is only whether the
    // installed key is taken.
    if (manager.isAvailable() && manager.isTaken())
        showRefusal(QStringLiteral("%1 is taken by another program. Record another shortcut.")
                        .arg(manager.displayString()));
    else
        m_refusal->hide();
}

ShortcutRecorderView::~ShortcutRecorderView()
{
    if (m_filterInstalled)
        qApp->removeEventFilter(this);
}

QString ShortcutRecorderView::buttonText() const
{
    return m_isRecording ? pressKeysText : m_displayText;
}

QString ShortcutRecorderView::refusalText() const
{
    return m_refusal->isHidden() ? QString() : m_refusal->text();
}

void ShortcutRecorderView::toggleRecording()
{
    if (m_isRecording)
        stopRecording();
    else
        startRecording();
}

void ShortcutRecorderView::startRecording()
{
    if (m_isRecording)
        return;
    m_isRecording = true;
    if (!m_filterInstalled) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
    }
    m_keyboard.take(*this);
    m_button->update();
    emit recordingChanged(true);
}

void ShortcutRecorderView::stopRecording()
{
    m_keyboard.release();
    if (m_filterInstalled) {
        qApp->removeEventFilter(this);
        m_filterInstalled = false;
    }
    // Outside a capture the note under the key says whether another program
    // holds it, which stays true whether or not anything was captured.
    if (!m_isRecording)
        return;
    m_isRecording = false;
    m_button->update();
    showWhetherTaken();
    emit recordingChanged(false);
}

void ShortcutRecorderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    showWhetherTaken();
}

void ShortcutRecorderView::hideEvent(QHideEvent* event)
{
    // Leaving the screen ends the capture: unseen, it would go on taking
    // the application's keys and store the next combination pressed.
    stopRecording();
    QWidget::hideEvent(event);
}

bool ShortcutRecorderView::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_isRecording)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::WindowDeactivate:
        // Another window took the focus: the keyboard is the user's again,
        // and a capture they no longer see must not take their next keys.
        if (watched == window())
            stopRecording();
        return QWidget::eventFilter(watched, event);
    case QEvent::ShortcutOverride:
        // Claimed, so that no shortcut of any window fires for it.
        event->accept();
        return true;
    case QEvent::KeyPress:
        capture(*static_cast<QKeyEvent*>(event));
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void ShortcutRecorderView::capture(const QKeyEvent& event)
{
    HotkeyManager& manager = HotkeyManager::shared();
    const HotkeyManager::KeyPressOutcome outcome = manager.takeKeyPress(event);
    if (outcome.kind == HotkeyManager::KeyPressOutcome::ignored)
        return;
    if (outcome.kind == HotkeyManager::KeyPressOutcome::refused) {
        showRefusal(outcome.refusal);
        return;
    }
    m_displayText = manager.shownKey();
    m_button->updateGeometry();
    stopRecording();
}

void ShortcutRecorderView::showRefusal(const QString& refusal)
{
    m_refusal->setText(refusal);
    m_refusal->show();
}

} // namespace kestrin
