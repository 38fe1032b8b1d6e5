/*
 * Derives the status line and the busy flag from the current case on each call, so neither can
 * fall out of step with it.
 */
#include "core/models/PipelineState.h"

QString PipelineState::statusText() const
{
    switch (m_case) {
    case Case::idle: return QString();
    case Case::modelLoading: return QStringLiteral("Loading model...");
    case Case::recording: return QStringLiteral("Recording...");
    case Case::transcribing: return QStringLiteral("Transcribing...");
    case Case::extracting: return QStringLiteral("Understanding...");
    case Case::postProcessing: return QStringLiteral("Processing...");
    case Case::saving: return QStringLiteral("Saving...");
    case Case::done: return m_text;
    // The prefix exists only in this line; text() still returns the bare message.
    case Case::error: return QStringLiteral("Error: ") + m_text;
    }
    return QString();
}

bool PipelineState::isProcessing() const
{
    // idle, done and error are at rest, and a case added later counts as such until it is listed
    // here.
    switch (m_case) {
    case Case::modelLoading:
    case Case::recording:
    case Case::transcribing:
    case Case::extracting:
    case Case::postProcessing:
    case Case::saving:
        return true;
    default:
        return false;
    }
}
