#pragma once

#include "platform/hub/ModelHubClient.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrin::whisper {

// Where Whisper model variants come from and how they lie on disk. A
// variant folder holds the model in the hub's format: "config.json",
// "model.safetensors" and "tokenizer.json" (plus "generation_config.json").
// A downloaded variant lies at <download base>/models/<variant>.
class WhisperModelStore {
public:
    // The variants the application can fetch, each from its own repository.
    // Any other name is refused before it reaches a path.
    static QStringList knownVariants();
    static bool isKnownVariant(const QString& variant);
    static std::optional<QString> sourceRepository(const QString& variant);

    // The files whose presence makes a variant folder usable, in the order
    // in which they are checked.
    static QStringList requiredFiles();
    // What a download takes from the repository.
    static QStringList downloadedFiles();

    // <download base>/models: the folder holding one folder per variant.
    static QString modelsFolder(const QString& downloadBase);

    // The application's own resource folder (<prefix>/share/kestrin next to
    // the installed program) when it exists. Tests may set another.
    static std::optional<QString> resourceFolder();
    static void setResourceFolderOverride(std::optional<QString> folder);
    static void clearResourceFolderOverride();

    // Fetches one variant into <download base>/models/<variant> from its
    // repository on the configured model hub and returns that folder. The
    // files that make the folder usable are put in place last. Blocking:
    // call it on a worker thread; `progress` is called there. Throws
    // WhisperError for an unknown variant, hub::ModelHubError for a failed
    // download.
    static QString download(const QString& variant, const QString& downloadBase, const hub::ProgressCallback& progress,
                            const QString& revision = QStringLiteral("main"));
};

} // namespace kestrin::whisper
