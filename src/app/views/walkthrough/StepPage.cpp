/*
 * Appends the widgets of a walkthrough page to the layout it is given, top to bottom in the order
 * of the calls. Title, body and confirmation all pass through addText, which styles one label; the
 * icon is also remembered for icon(). Fonts and colours are read from the window at each call and
 * fixed in the label, so text already on the page does not follow a later palette change.
 */
#include "app/views/walkthrough/StepPage.h"

#include "app/views/walkthrough/OnboardingSymbol.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace kestrin {

namespace style = onboardingstyle;

StepPage::StepPage(QWidget& window, QVBoxLayout* layout)
    : m_window(window)
    , m_layout(layout)
{
}

const QPalette& StepPage::palette() const
{
    return m_window.palette();
}

QFont StepPage::font() const
{
    return m_window.font();
}

QString StepPage::colorCss(const QColor& color)
{
    // HexArgb keeps the alpha, so black with alpha 128 becomes "color: #80000000;".
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

OnboardingSymbol* StepPage::addIcon(const QString& name, const QColor& color, int side)
{
    auto* icon = new OnboardingSymbol(name, color, side);
    icon->setObjectName(QStringLiteral("stepIcon"));
    m_layout->addWidget(icon, 0, Qt::AlignHCenter);
    m_icon = icon;
    return icon;
}

QLabel* StepPage::addTitle(const QString& text)
{
    return addText(text, style::title3Font(font()), style::primaryText(palette()), false);
}

QLabel* StepPage::addBody(const QString& text)
{
    return addText(text, font(), style::secondaryText(palette()));
}

QLabel* StepPage::addConfirmation(const QString& text)
{
    return addText(text, font(), style::tint(style::Tint::green, palette()), false);
}

QLabel* StepPage::addText(const QString& text, const QFont& font, const QColor& color, bool limitWidth)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // Font, style sheet and wrapping are set before heightForWidth() is asked below, because the
    // measured height depends on them.
    label->setFont(font);
    label->setStyleSheet(colorCss(color));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(limitWidth);
    if (limitWidth) {
        label->setFixedWidth(textWidth);
        // A wrapped label's height follows its fixed width, so that no line
        // is cut off inside the scrolling step area.
        label->setMinimumHeight(label->heightForWidth(textWidth));
    }
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_layout->addWidget(label, 0, Qt::AlignHCenter);
    return label;
}

} // namespace kestrin
