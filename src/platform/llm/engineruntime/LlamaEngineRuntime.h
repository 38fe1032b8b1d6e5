#pragma once

#include "platform/llm/LLMRuntime.h"

namespace kestrin::llm {

// The engine loader the fetching runtime calls once a repository's files are
// in their folder: the CPU engine reads the folder into a model container.
std::shared_ptr<ModelContainer> loadLlamaEngine(const QString& folder);

// Registers the CPU engine with the fetching runtime, so loads by repository
// id end in a usable model. The application calls it once at start.
void registerLlamaEngine();

} // namespace kestrin::llm
