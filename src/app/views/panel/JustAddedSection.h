#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kestrin {

class AppViewModel;
class JustAddedHeader;
class TranscriptBox;

// The command just understood: its heading with the time since it came,
// and while unfolded its words and its command card. The card is made by a
// factory the owner hands in (the command cards are their own views); until
// then the card's place, the widget named "commandCardSlot", stays empty.
// Whether it is folded is its owner's state: a click on the heading only
// asks (toggleRequested).
class JustAddedSection : public QWidget {
    Q_OBJECT
public:
    // The card for the model's current command; none for no card.
    using CardFactory = std::function<QWidget*(AppViewModel& model)>;

    static constexpr int spacing = 4;

    explicit JustAddedSection(AppViewModel& model, QWidget* parent = nullptr);
    ~JustAddedSection() override;

    // "just now" under a minute (and for a moment in the future), then
    // "5m ago" under an hour, then "3h ago"; counted against the clock.
    static QString timeAgo(const QDateTime& moment);

    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    void setCardFactory(CardFactory factory);

    // Re-reads the transcript, the title and the time since the input.
    void refresh();
    // Asks the factory for a card when none is shown (the result fields
    // changed), or for a new one in place of the shown one (`renew`: a new
    // command, or a new factory). A card, once made, follows the model's
    // later changes itself. A folded section has no card; unfolding it makes
    // a new one.
    void refreshCard(bool renew = false);

    JustAddedHeader* header() const { return m_header; }
    TranscriptBox* transcript() const { return m_transcript; }
    QWidget* cardSlot() const { return m_cardSlot; }
    QWidget* card() const { return m_card; }

signals:
    void toggleRequested();

private:
    void refreshVisibility();
    void dropCard();

    AppViewModel& m_model;
    CardFactory m_factory;
    bool m_collapsed = false;
    JustAddedHeader* m_header;
    TranscriptBox* m_transcript;
    QWidget* m_cardSlot;
    QPointer<QWidget> m_card;
};

} // namespace kestrin
