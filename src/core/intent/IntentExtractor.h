#pragma once

#include "core/intent/IntentExtractorError.h"
#include "core/models/LLMOutput.h"
#include "platform/llm/LLMRuntime.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Owns the on-device language model and turns one command's text into an
// LLMOutput: fixed instructions asking for compact JSON, clean-up and repair of
// the reply, and a second short question when the answer has no title.
//
// Loading and asking run on worker threads; modelState() may be read from any
// thread while they run.
class IntentExtractor {
public:
    class ModelState {
    public:
        enum class Case { notLoaded, loading, ready, error };

        ModelState() = default;
        static ModelState notLoaded() { return ModelState(Case::notLoaded); }
        static ModelState loading() { return ModelState(Case::loading); }
        static ModelState ready() { return ModelState(Case::ready); }
        static ModelState error(const QString& message) { return ModelState(Case::error, message); }

        Case kind() const { return m_case; }
        // The message of error; empty for the other cases.
        QString message() const { return m_message; }

        bool operator==(const ModelState& other) const { return m_case == other.m_case && m_message == other.m_message; }

    private:
        explicit ModelState(Case c, QString message = {}) : m_case(c), m_message(std::move(message)) {}
        Case m_case = Case::notLoaded;
        QString m_message;
    };

    // The model's repository id; the model manager downloads the same one.
    // Inline, so that other components' static data may use it safely.
    static inline const QString modelId = QStringLiteral("mlx-community/Llama-3.2-3B-Instruct-4bit");

    // Uses the application's runtime unless one is given (tests pass a scripted one).
    explicit IntentExtractor(std::shared_ptr<kestrin::llm::LLMRuntime> runtime = kestrin::llm::LLMRuntime::defaultRuntime());
    ~IntentExtractor();
    IntentExtractor(const IntentExtractor&) = delete;
    IntentExtractor& operator=(const IntentExtractor&) = delete;

    ModelState modelState() const;

    // Returns at once when the model is ready. Otherwise the state is loading
    // by the time this returns its task, and becomes ready or error(description)
    // when the load ends; a failed load rethrows the runtime's error.
    // progressHandler is called on a worker thread while files are fetched.
    QCoro::Task<void> loadModel(kestrin::llm::ProgressHandler progressHandler = {});
    // Drops the extractor's reference; an extraction already running keeps the
    // model until it ends.
    void unloadModel();
    // Throws IntentExtractorError (modelNotLoaded, invalidJSON) or the runtime's error.
    QCoro::Task<LLMOutput> extract(QString from);

    // What a request sends: the fixed instructions and the user message a
    // command becomes.
    static const QString& systemPrompt();
    static QString userMessage(const QString& command);

    // Clean-up and repair of a reply; pure functions of their argument.
    static LLMOutput parseJSON(const QString& from);
    static QString sanitizeNullStrings(const QString& text);
    static QString repairTruncatedJSON(const QString& text);

private:
    struct Shared;
    static QCoro::Task<std::optional<QString>> extractTitle(QString from, std::shared_ptr<kestrin::llm::ModelContainer> model);

    std::shared_ptr<Shared> m_shared;
};
