#pragma once

#include <QString>

// Where the command pipeline stands, for the user interface. Two cases carry a
// text: done (the command's one-line result) and error (the message).
class PipelineState {
public:
    enum class Case { idle, modelLoading, recording, transcribing, extracting, postProcessing, saving, done, error };

    PipelineState() = default;
    static PipelineState idle() { return PipelineState(Case::idle); }
    static PipelineState modelLoading() { return PipelineState(Case::modelLoading); }
    static PipelineState recording() { return PipelineState(Case::recording); }
    static PipelineState transcribing() { return PipelineState(Case::transcribing); }
    static PipelineState extracting() { return PipelineState(Case::extracting); }
    static PipelineState postProcessing() { return PipelineState(Case::postProcessing); }
    static PipelineState saving() { return PipelineState(Case::saving); }
    static PipelineState done(const QString& text) { return PipelineState(Case::done, text); }
    static PipelineState error(const QString& message) { return PipelineState(Case::error, message); }

    Case kind() const { return m_case; }
    // The payload of done or error; empty for the other cases.
    QString text() const { return m_text; }

    QString statusText() const;
    bool isProcessing() const;
    bool isDone() const { return m_case == Case::done; }
    bool isError() const { return m_case == Case::error; }

    bool operator==(const PipelineState& other) const
    {
        return m_case == other.m_case && m_text == other.m_text;
    }

private:
    explicit PipelineState(Case c, QString text = {}) : m_case(c), m_text(std::move(text)) {}
    Case m_case = Case::idle;
    QString m_text;
};
