#pragma once

#include <QPointer>
#include <QWidget>

namespace kestrin {

class AppViewModel;
class ExtractionErrorCard;
class IntentCard;
class IntentCardRaw;

// The place below the current command's transcript where at most one card
// shows what became of it, chosen from the application model in this order:
// the command card while a normalized result is present, else the
// extraction error card while an error is present, else the raw-answer card
// while the language model's answer is present, else nothing (the slot then
// hides). It binds the cards' actions to the model and follows the model's
// changes: an edit or new ids update the shown command card in place; a
// different kind of card replaces it.
class CommandCardSlot : public QWidget {
    Q_OBJECT
public:
    enum class Kind { None, Command, Error, Raw };

    explicit CommandCardSlot(AppViewModel& viewModel, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    IntentCard* intentCard() const;
    ExtractionErrorCard* errorCard() const;
    IntentCardRaw* rawCard() const;

private:
    void refresh(bool idsChanged);
    void clear();

    AppViewModel& m_viewModel;
    Kind m_kind = Kind::None;
    QPointer<IntentCard> m_intent;
    QPointer<ExtractionErrorCard> m_error;
    QPointer<IntentCardRaw> m_raw;
    QWidget* m_card = nullptr;
};

} // namespace kestrin
