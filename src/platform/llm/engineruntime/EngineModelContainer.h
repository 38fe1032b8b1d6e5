#pragma once

#include "platform/llm/LLMRuntime.h"

#include <memory>

namespace kestrin::engine {
class LlamaEngine;
}

namespace kestrin::llm {

// A model loaded by the CPU engine. Sessions hold the container, so the
// model stays loaded while any of them runs.
class EngineModelContainer : public ModelContainer {
public:
    EngineModelContainer(QString repositoryId, std::shared_ptr<engine::LlamaEngine> engine);
    ~EngineModelContainer() override;

    QString repositoryId() const override { return m_repositoryId; }
    std::unique_ptr<ChatSession> makeSession(const QString& instructions, const GenerateParameters& parameters) override;

    const std::shared_ptr<engine::LlamaEngine>& engine() const { return m_engine; }

private:
    QString m_repositoryId;
    std::shared_ptr<engine::LlamaEngine> m_engine;
};

// Loads the model files of `folder` into a container; a missing or broken
// file gives an LLMRuntimeError naming the problem.
std::shared_ptr<ModelContainer> loadEngineContainer(const QString& folder, const QString& repositoryId);

} // namespace kestrin::llm
