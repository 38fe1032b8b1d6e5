#pragma once

#include "foundation/KestrinError.h"

#include <QString>

// Why an extraction gave no answer. invalidJSON keeps the whole reply as it
// came; only the description is cut short for display.
class IntentExtractorError : public kestrin::KestrinError {
public:
    enum class Case { invalidJSON, modelNotLoaded };

    static IntentExtractorError invalidJSON(const QString& reply);
    static IntentExtractorError modelNotLoaded();

    Case kind() const { return m_case; }
    // The reply text of invalidJSON, untrimmed and whole; empty otherwise.
    const QString& reply() const { return m_reply; }

private:
    IntentExtractorError(Case c, const QString& description, QString reply);
    Case m_case;
    QString m_reply;
};
