#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace kestrin {

class CapsuleButton;
class CardLabel;

// The warning card shown when the language model could not turn the last
// command into a result: the message, a hint to try again or add the item
// by hand, and "Dismiss", which hands back to the owner to clear the error.
class ExtractionErrorCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 10;
    static constexpr int spacing = 6;

    ExtractionErrorCard(const QString& message, std::function<void()> onDismiss, QWidget* parent = nullptr);

    CardLabel* messageLabel() const { return m_message; }
    CardLabel* hintLabel() const { return m_hint; }
    CapsuleButton* dismissButton() const { return m_dismiss; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onDismiss;
    CardLabel* m_message;
    CardLabel* m_hint;
    CapsuleButton* m_dismiss;
};

} // namespace kestrin
