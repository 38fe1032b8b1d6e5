/*
 * Shared ground for the model manager tests: printers that give readable values in gtest failures,
 * a helper that fakes an installed Whisper variant, and a fixture that resets what outlives a
 * single test. That shared state is the Settings singleton, the model and cache folders on disk,
 * and the static resource folder override. A derived fixture with its own SetUp or TearDown has to
 * call the ones here as well.
 */
#pragma once

#include "foundation/AppPaths.h"
#include "foundation/Settings.h"
#include "core/modelmanager/ModelManager.h"
#include "platform/hub/ModelHubClient.h"
#include "platform/whisper/WhisperModelStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kestrin {
// Declared in the namespace of the printed type, because gtest finds PrintTo by argument-dependent
// lookup.
inline void PrintTo(const ModelLifecycleState& state, std::ostream* os)
{
    *os << "ModelLifecycleState(" << int(state.stateCase()) << ", " << state.progress() << ", "
        << state.message().toStdString() << ")";
}
inline void PrintTo(const DownloadState& state, std::ostream* os)
{
    *os << "DownloadState(" << int(state.stateCase()) << ", " << state.message().toStdString() << ")";
}
inline void PrintTo(const STTEngine& engine, std::ostream* os)
{
    *os << engine.rawValue().toStdString();
}
} // namespace kestrin

namespace kestrin::test {

inline const QString kBase = QStringLiteral("openai_whisper-base");
inline const QString kTurbo = QStringLiteral("openai_whisper-large-v3_turbo");

// A folder holding the files that make a Whisper variant usable.
inline void makeVariantFolder(const QString& folder)
{
    QDir().mkpath(folder);
    for (const QString& name : whisper::WhisperModelStore::requiredFiles()) {
        QFile f(folder + '/' + name);
        // The tests treat a folder of such two-byte files as downloaded, so no real weights are
        // needed.
        if (f.open(QIODevice::WriteOnly))
            f.write("{}");
    }
}

inline QString downloadedVariantFolder(const QString& variant)
{
    return ModelManager::whisperModelsDirectory() + "/models/" + variant;
}

// Every test starts with empty settings, no models on disk and no resource
// folder of the application.
class ModelManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::instance().clear();
        QDir(ModelManager::modelsBaseDirectory()).removeRecursively();
        // removeRecursively leaves a plain file at that path alone, so a file of that name needs
        // its own removal.
        QFile::remove(ModelManager::modelsBaseDirectory());
        QDir(AppPaths::caches() + "/models").removeRecursively();
        whisper::WhisperModelStore::setResourceFolderOverride(std::nullopt);
    }
    void TearDown() override
    {
        whisper::WhisperModelStore::clearResourceFolderOverride();
        Settings::instance().clear();
    }
};

} // namespace kestrin::test
