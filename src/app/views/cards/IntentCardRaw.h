#pragma once

#include "core/models/LLMOutput.h"

#include <QList>
#include <QWidget>

namespace kestrin {

class CardLabel;
class DetailChip;

// The language model's answer as it gave it, shown while a command has an
// answer but neither a normalized result nor an extraction error: the type
// word, the title, and the day and time phrases as written. Display only.
class IntentCardRaw : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 8;
    static constexpr int spacing = 6;

    explicit IntentCardRaw(const LLMOutput& intent, QWidget* parent = nullptr);

    const LLMOutput& intent() const { return m_intent; }
    CardLabel* typeLabel() const { return m_typeLabel; }
    // Absent without a title.
    CardLabel* titleLabel() const { return m_title; }
    QList<DetailChip*> chips() const { return m_chips; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LLMOutput m_intent;
    CardLabel* m_typeLabel;
    CardLabel* m_title = nullptr;
    QList<DetailChip*> m_chips;
};

} // namespace kestrin
