/*
 * Maps a fixed table of variant names to hub repositories and builds the paths and file lists a
 * download needs. The lookups all read that one table, so adding a pair there makes a variant both
 * listed and downloadable. The resource folder is looked up separately, from an override kept
 * under a mutex or else from the program's own location.
 */
#include "platform/whisper/WhisperModelStore.h"

#include "platform/whisper/WhisperEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace kestrin::whisper {
namespace {

const QList<std::pair<QString, QString>>& catalogue()
{
    // The two names of a pair cannot be derived from one another by a simple replacement: the
    // turbo variant has an underscore where its repository has a hyphen.
    static const QList<std::pair<QString, QString>> variants{
        {QStringLiteral("openai_whisper-base"), QStringLiteral("openai/whisper-base")},
        {QStringLiteral("openai_whisper-large-v3_turbo"), QStringLiteral("openai/whisper-large-v3-turbo")},
    };
    return variants;
}

QMutex g_mutex;
// Kept apart from the value, since an override may itself be empty: set with no folder, it means
// that there is none, while a cleared flag means that the installed location is looked up.
bool g_overridden = false;
std::optional<QString> g_override;

} // namespace

QStringList WhisperModelStore::knownVariants()
{
    QStringList names;
    for (const auto& [variant, repository] : catalogue())
        names << variant;
    return names;
}

bool WhisperModelStore::isKnownVariant(const QString& variant)
{
    return sourceRepository(variant).has_value();
}

std::optional<QString> WhisperModelStore::sourceRepository(const QString& variant)
{
    for (const auto& [name, repository] : catalogue()) {
        if (name == variant)
            return repository;
    }
    return std::nullopt;
}

QStringList WhisperModelStore::requiredFiles()
{
    return {QStringLiteral("config.json"), QStringLiteral("model.safetensors"), QStringLiteral("tokenizer.json")};
}

QStringList WhisperModelStore::downloadedFiles()
{
    // The added file is fetched but not required, so a folder without it still counts as usable.
    return requiredFiles() << QStringLiteral("generation_config.json");
}

QString WhisperModelStore::modelsFolder(const QString& downloadBase)
{
    return downloadBase + QStringLiteral("/models");
}

std::optional<QString> WhisperModelStore::resourceFolder()
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_overridden)
            return g_override;
    }
    // applicationDirPath() needs an application object, so without one there is no folder to
    // report.
    if (!QCoreApplication::instance())
        return std::nullopt;
    // A program in /opt/app/bin gives /opt/app/share/kestrin once the ".." is folded away.
    const QString folder =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kestrin"));
    if (QFileInfo(folder).isDir())
        return folder;
    return std::nullopt;
}

void WhisperModelStore::setResourceFolderOverride(std::optional<QString> folder)
{
    QMutexLocker lock(&g_mutex);
    g_overridden = true;
    g_override = std::move(folder);
}

void WhisperModelStore::clearResourceFolderOverride()
{
    QMutexLocker lock(&g_mutex);
    g_overridden = false;
    g_override.reset();
}

QString WhisperModelStore::download(const QString& variant, const QString& downloadBase,
                                    const hub::ProgressCallback& progress, const QString& revision)
{
    const auto repository = sourceRepository(variant);
    if (!repository)
        throw WhisperError(QStringLiteral("Unknown Whisper model: %1").arg(variant));
    hub::SnapshotOptions options;
    options.allowPatterns = downloadedFiles();
    // Markers are the required files only; the optional one plays no part in telling whether the
    // folder is complete.
    options.markerFiles = requiredFiles();
    options.progress = progress;
    const QString folder = modelsFolder(downloadBase) + u'/' + variant;
    return hub::ModelHubClient().snapshot(*repository, revision, folder, options);
}

} // namespace kestrin::whisper
