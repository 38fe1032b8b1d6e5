#pragma once

#include "platform/llm/engine/ModelWriter.h"

#include <QString>

#include <string>
#include <vector>

namespace kestrin::test {

// A tiny random model in the engine's folder layout.
engine::WrittenModel writeTinyModel(const QString& folder, const engine::RandomModelShape& shape);
engine::RandomModelShape tinyShape();

struct ReferenceRun {
    std::vector<double> logits; // after the prompt
    std::vector<int> greedy;    // greedy continuation, stopping at stop tokens
};
// Runs the NumPy reference forward pass (tests/platform/llm/reference) on a
// model folder. Fails the calling test when it cannot run.
ReferenceRun runReference(const QString& folder, const std::vector<int>& prompt, int maxNewTokens);

QString sourcePath(const QString& relative);
QString binaryPath(const QString& relative);

} // namespace kestrin::test
