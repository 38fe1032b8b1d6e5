#include "EngineTestSupport.h"

#include "platform/llm/engine/Json.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace kestrin::test {

QString sourcePath(const QString& relative)
{
    return QDir(qEnvironmentVariable("KESTRIN_SOURCE_DIR", QStringLiteral(KESTRIN_TEST_SOURCE_DIR))).filePath(relative);
}

QString binaryPath(const QString& relative)
{
    return QDir(qEnvironmentVariable("KESTRIN_BINARY_DIR", QStringLiteral(KESTRIN_TEST_BINARY_DIR))).filePath(relative);
}

engine::RandomModelSpec tinySpec()
{
    engine::RandomModelSpec spec;
    spec.layers = 2;
    spec.hiddenSize = 64;
    spec.intermediateSize = 192;
    spec.heads = 4;
    spec.kvHeads = 2;
    spec.headDim = 16;
    spec.bits = 4;
    spec.groupSize = 32;
    spec.ropeOriginalContext = 16; // short, so the llama3 scaling changes every band
    spec.merges = 48;
    return spec;
}

engine::WrittenModel writeTinyModel(const QString& folder, const engine::RandomModelSpec& spec)
{
    return engine::writeRandomModel(folder.toStdString(), spec);
}

ReferenceRun runReference(const QString& folder, const std::vector<int>& prompt, int maxNewTokens)
{
    QStringList ids;
    for (const int t : prompt)
        ids << QString::number(t);
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {sourcePath(QStringLiteral("tests/platform/llm/reference/llama_reference.py")), folder, ids.join(u','),
                   QString::number(maxNewTokens)});
    ReferenceRun run;
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "the NumPy reference failed: " << process.readAllStandardError().toStdString();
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
