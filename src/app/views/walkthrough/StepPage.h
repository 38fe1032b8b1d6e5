#pragma once

#include "app/views/walkthrough/OnboardingStyle.h"
#include "app/views/walkthrough/OnboardingSymbol.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace kestrin {

// Puts a button in the walkthrough's navigation row: its title, whether it
// is the step's prominent one, what a click does.
using AddNavigationButton = std::function<void(const QString& title, bool prominent, std::function<void()> action)>;

// One walkthrough step's page as every step lays it out: a large symbol, a
// title, and texts centred in one column of fixed width, in the window's
// font and palette at the time the page is built.
class StepPage {
public:
    static constexpr int textWidth = 360;

    StepPage(QWidget& window, QVBoxLayout* layout);

    QVBoxLayout* layout() const { return m_layout; }
    const QPalette& palette() const;
    QFont font() const;

    // The step's large symbol, centred.
    OnboardingSymbol* addIcon(const QString& name, const QColor& color, int side = 56);
    OnboardingSymbol* icon() const { return m_icon; }
    // A line in the title style, never wrapped.
    QLabel* addTitle(const QString& text);
    // A centred text; `limitWidth` wraps it in the column, otherwise it is one
    // line as wide as it needs.
    QLabel* addText(const QString& text, const QFont& font, const QColor& color, bool limitWidth = true);
    // The step's explanation in the body font.
    QLabel* addBody(const QString& text);
    // A one-line confirmation in the green of a grant.
    QLabel* addConfirmation(const QString& text);

    // The style sheet that gives a label this text colour.
    static QString colorCss(const QColor& color);

private:
    QWidget& m_window;
    QVBoxLayout* m_layout;
    QPointer<OnboardingSymbol> m_icon;
};

} // namespace kestrin
