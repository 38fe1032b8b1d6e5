#pragma once

#include <QString>
#include <QWidget>

namespace kestrin {

// What the panel shows with no command and no open items: a microphone,
// "No items yet" and how to start ("Hold Alt+Space and speak", with the
// hotkey the user set).
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    static constexpr int verticalPadding = 32;
    static constexpr int spacing = 8;
    static constexpr int symbolSize = 32;

    explicit EmptyStateView(QWidget* parent = nullptr);

    QString headline() const { return QStringLiteral("No items yet"); }
    QString hint() const;
    void setHotkeyText(const QString& hotkey);
    // Without a hotkey on this desktop the hint offers the mic instead.
    void setHotkeyAvailable(bool available);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_hotkey;
    bool m_hotkeyAvailable = true;
};

} // namespace kestrin
