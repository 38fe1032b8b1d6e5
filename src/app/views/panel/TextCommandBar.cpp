/*
 * Lays a text field, a send button and a plus button in one row and turns their use into two
 * signals, one to submit and one to toggle manual add. refreshLook() is where state becomes looks:
 * it reads the field's text, the busy flag, the manual-add flag and the colour scheme together, so
 * code that changes one of them has only to call it. An event filter on the three children handles
 * Escape in the field and notes which button got its focus from the keyboard; paintEvent() then
 * draws the ring around that button.
 */
#include "app/views/panel/TextCommandBar.h"

#include "app/views/panel/BarIconButton.h"
#include "app/views/paper/PaperTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace kestrin {

TextCommandBar::TextCommandBar(QWidget* parent)
    : QWidget(parent)
    , m_field(new QLineEdit(this))
    , m_send(new BarIconButton(QStringLiteral("arrow.up.circle.fill"), this))
    , m_plus(new BarIconButton(QStringLiteral("plus.circle"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->setSpacing(spacing);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_send, 0, Qt::AlignVCenter);
    layout->addWidget(m_plus, 0, Qt::AlignVCenter);

    m_field->setFrame(false);
    m_field->setFont(PaperTheme::itemTitle());
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setPlaceholderText(QStringLiteral("Add an item..."));
    m_field->setAccessibleName(QStringLiteral("Command"));
    m_field->installEventFilter(this);
    m_send->installEventFilter(this);
    m_plus->installEventFilter(this);
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_plus->setToolTip(QStringLiteral("Add item manually"));
    m_plus->setAccessibleName(QStringLiteral("Add item manually"));

    // Return goes straight to the signal, past the send button's enabled state, so
    // submitRequested() can arrive with a blank field or while busy.
    connect(m_field, &QLineEdit::returnPressed, this, &TextCommandBar::submitRequested);
    connect(m_field, &QLineEdit::textChanged, this, &TextCommandBar::refreshLook);
    connect(m_send, &QAbstractButton::clicked, this, &TextCommandBar::submitRequested);
    connect(m_plus, &QAbstractButton::clicked, this, &TextCommandBar::manualAddToggleRequested);
    connect(&PaperAppearance::instance(), &PaperAppearance::colorSchemeChanged, this, &TextCommandBar::refreshLook);
    refreshLook();
}

// Stops at the first character that is neither a tab nor a space separator, so an empty string is
// blank. The tab is named apart because Unicode files it under control characters, as it does the
// line feed: a space and a tab are blank, a lone line feed is not.
bool TextCommandBar::isBlank(const QString& text)
{
    for (const QChar c : text)
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    return true;
}

QString TextCommandBar::text() const
{
    return m_field->text();
}

// A changed text makes the field emit textChanged, which runs refreshLook(), so the send button
// follows without a call here.
void TextCommandBar::setText(const QString& text)
{
    m_field->setText(text);
}

void TextCommandBar::setPlaceholder(const QString& placeholder)
{
    if (m_field->placeholderText() != placeholder)
        m_field->setPlaceholderText(placeholder);
}

void TextCommandBar::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    refreshLook();
}

void TextCommandBar::setManualAddOpen(bool open)
{
    if (open == m_manualAddOpen)
        return;
    m_manualAddOpen = open;
    refreshLook();
}

void TextCommandBar::refreshLook()
{
    const ColorScheme scheme = PaperTheme::colorScheme(this);
    const bool blank = isBlank(m_field->text());
    // The colour depends on the text alone: with text typed and the pipeline busy, the arrow is
    // still given the full ink although the button is disabled.
    m_send->setLook(QStringLiteral("arrow.up.circle.fill"), blank ? PaperTheme::inkTertiary(scheme) : PaperTheme::ink(scheme));
    m_send->setEnabled(!blank && !m_busy);
    m_plus->setLook(m_manualAddOpen ? QStringLiteral("xmark.circle.fill") : QStringLiteral("plus.circle"),
                    m_manualAddOpen ? PaperTheme::cancelAccent(scheme) : PaperTheme::inkSecondary(scheme));

    QPalette palette = m_field->palette();
    const QColor ink = PaperTheme::ink(scheme);
    // The text ink stands for the whole palette: while it matches the scheme nothing is set, so
    // the call made from each paint does not keep handing the field a new palette.
    if (palette.color(QPalette::Text) != ink) {
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Window, Qt::transparent);
        palette.setColor(QPalette::Text, ink);
        palette.setColor(QPalette::PlaceholderText, PaperTheme::inkTertiary(scheme));
        palette.setColor(QPalette::Highlight, PaperTheme::faded(PaperTheme::eventAccent(scheme), 0.35));
        palette.setColor(QPalette::HighlightedText, ink);
        m_field->setPalette(palette);
    }
}

void TextCommandBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The scheme is looked up through this widget, so a new parent can bring a different one.
    if (event->type() == QEvent::ParentChange)
        refreshLook();
}

void TextCommandBar::paintEvent(QPaintEvent*)
{
    // A scheme pinned on an ancestor reaches the bar only as a repaint: the
    // field's palette follows it here.
    refreshLook();
    if (m_keyboardFocus && m_keyboardFocus->hasFocus()) {
        QPainter p(this);
        // The buttons are direct children, so geometry() is already in the bar's coordinates. With
        // the gap of 3, a button 20 high gets a ring 26 high with a corner radius of 13, which
        // rounds its ends fully.
        const QRectF ring = QRectF(m_keyboardFocus->geometry()).adjusted(-focusRingGap, -focusRingGap, focusRingGap, focusRingGap);
        PaperTheme::paintFocusRing(p, ring, ring.height() / 2, PaperTheme::colorScheme(this));
    }
}

bool TextCommandBar::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_send || watched == m_plus)
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool byKeyboard = PaperTheme::isKeyboardFocus(static_cast<QFocusEvent*>(event)->reason());
        if (event->type() == QEvent::FocusIn)
            m_keyboardFocus = byKeyboard ? static_cast<QWidget*>(watched) : nullptr;
        else if (m_keyboardFocus == watched)
            m_keyboardFocus = nullptr;
        // The ring lies outside the button, so the bar has to repaint. The focus event itself
        // still goes on to the button.
        update();
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && m_field->hasFocus()) {
            m_field->clearFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrin
