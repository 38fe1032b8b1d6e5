#pragma once

#include "foundation/KestrinError.h"

// Why the system speech backend cannot transcribe.
class AppleSpeechError : public kestrin::KestrinError {
public:
    enum class Case { notAuthorized, notAvailable, timedOut };

    static AppleSpeechError notAuthorized();
    static AppleSpeechError notAvailable();
    // The recognition did not finish within its time limit and was given up.
    static AppleSpeechError timedOut();

    Case kind() const { return m_case; }
    bool operator==(const AppleSpeechError& other) const { return m_case == other.m_case; }

private:
    AppleSpeechError(Case c, const QString& description);
    Case m_case;
};
