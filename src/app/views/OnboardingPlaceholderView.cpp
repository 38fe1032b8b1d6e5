/*
 * Shows a welcome text with a single button and passes the click on through completed, leaving
 * what happens next to whoever is connected.
 */
#include "app/views/OnboardingPlaceholderView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

OnboardingPlaceholderView::OnboardingPlaceholderView(QWidget* parent)
    : QWidget(parent)
    , m_start(new QPushButton(QStringLiteral("Start Using Kestrin"), this))
{
    setObjectName(QStringLiteral("onboarding"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 48, 40, 32);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Welcome to Kestrin"), this);
    // Starts from a copy of the label's font, so the family is kept while size and weight change.
    QFont titleFont = title->font();
    titleFont.setPixelSize(24);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);

    auto* body = new QLabel(
        QStringLiteral("Kestrin turns short spoken or typed commands into calendar events, todos and reminders, "
                       "entirely on your computer.\n\n"
                       "Hold Alt+Space and speak a command, such as \u201clunch with Sam Friday at noon\u201d, "
                       "then let go. Or type it into the floating panel.\n\n"
                       "Kestrin lives in the system tray; quit it from there."),
        this);
    body->setWordWrap(true);
    // The label takes the spare height, so top alignment keeps the text close below the title
    // instead of floating in the middle.
    body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont bodyFont = body->font();
    bodyFont.setPixelSize(14);
    body->setFont(bodyFont);

    // In a dialog, the default button also responds to Enter.
    m_start->setDefault(true);
    m_start->setMinimumHeight(32);
    connect(m_start, &QPushButton::clicked, this, &OnboardingPlaceholderView::completed);

    layout->addWidget(title);
    // The stretch factor of 1 gives extra height to the body, which keeps the button at the bottom
    // when the window grows.
    layout->addWidget(body, 1);
    layout->addWidget(m_start, 0, Qt::AlignHCenter);
}

} // namespace kestrin
