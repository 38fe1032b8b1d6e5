/*
 * Test helpers that write a tiny model folder and run a Python reference over one, so that callers
 * can hold the engine's numbers against an independent forward pass.
 */
#include "EngineTestSupport.h"

#include "platform/compute/Json.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace kestrin::test {

QString sourcePath(const QString& relative)
{
    // The environment variable wins over the path compiled in, even when set but empty; an
    // absolute argument comes back unchanged.
    return QDir(qEnvironmentVariable("KESTRIN_SOURCE_DIR", QStringLiteral(KESTRIN_TEST_SOURCE_DIR))).filePath(relative);
}

QString binaryPath(const QString& relative)
{
    return QDir(qEnvironmentVariable("KESTRIN_BINARY_DIR", QStringLiteral(KESTRIN_TEST_BINARY_DIR))).filePath(relative);
}

engine::RandomModelShape tinyShape()
{
    engine::RandomModelShape shape;
    shape.layers = 2;
    shape.hiddenSize = 64;
    shape.intermediateSize = 192;
    // Four heads of 16 make up the hidden size of 64; a test that changes headDim alone breaks
    // that equality.
    shape.heads = 4;
    shape.kvHeads = 2;
    shape.headDim = 16;
    shape.bits = 4;
    shape.groupSize = 32;
    shape.ropeOriginalContext = 16; // short, so the llama3 scaling changes every band
    shape.merges = 48;
    return shape;
}

engine::WrittenModel writeTinyModel(const QString& folder, const engine::RandomModelShape& shape)
{
    return engine::writeRandomModel(folder.toStdString(), shape);
}

ReferenceRun runReference(const QString& folder, const std::vector<int>& prompt, int maxNewTokens)
{
    QStringList ids;
    // The prompt travels as one argument: {5, 17, 3} becomes "5,17,3".
    for (const int t : prompt)
        ids << QString::number(t);
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {sourcePath(QStringLiteral("tests/platform/llm/reference/llama_reference.py")), folder, ids.join(u','),
                   QString::number(maxNewTokens)});
    ReferenceRun run;
    // The wait also returns false when Python cannot start or runs past 120 seconds.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "the NumPy reference failed: " << process.readAllStandardError().toStdString();
        // ADD_FAILURE does not end the test, so the caller goes on with empty vectors and must
        // check sizes before indexing.
        return run;
    }
    const auto json = engine::Json::parse(process.readAllStandardOutput().toStdString(), "reference output");
    for (const auto& v : json.at("logits", "reference").array())
        run.logits.push_back(v.number());
    for (const auto& v : json.at("greedy", "reference").array())
        run.greedy.push_back(int(v.integer()));
    return run;
}

} // namespace kestrin::test
