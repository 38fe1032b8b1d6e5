#pragma once

#include <QWidget>

class QPushButton;

namespace kestrin {

// The first-run window's content until the full walkthrough exists: a short
// welcome and one button that finishes the walkthrough. In the desktop's own
// colours.
class OnboardingPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPlaceholderView(QWidget* parent = nullptr);

    QPushButton* startButton() const { return m_start; }

signals:
    // The user chose to start using Kestrin.
    void completed();

private:
    QPushButton* m_start;
};

} // namespace kestrin
