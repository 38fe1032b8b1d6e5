// The layers stand on each other in one direction only: the ground below the
// platform layers and the core, the core below the application. An include
// that reaches upward makes a lower layer depend on what it serves, and the
// libraries stop linking in any order.
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// Every include under `root` whose first folder is one of `forbidden`, as
// "file: include".
QStringList upwardIncludes(const QString& root, const QStringList& forbidden)
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"([^/"]+)/[^"]*")re"),
                                            QRegularExpression::MultilineOption);
    QStringList found;
    const QDir rootDir(root);
    QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << rootDir.relativeFilePath(path) + QStringLiteral(": unreadable");
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = include.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            if (forbidden.contains(match.captured(1)))
                found << rootDir.relativeFilePath(path) + QStringLiteral(": ") + match.captured(0).trimmed();
        }
    }
    found.sort();
    return found;
}

TEST(SourceLayers, NoLayerIncludesOneAboveIt)
{
    const QDir src(QDir(qEnvironmentVariable("KESTRIN_SOURCE_DIR")).filePath(QStringLiteral("src")));
    ASSERT_TRUE(src.exists()) << src.path().toStdString();
    struct Layer {
        const char* folder;
        QStringList above;
    };
    const Layer layers[] = {
        {"foundation", {QStringLiteral("core"), QStringLiteral("platform"), QStringLiteral("app")}},
        {"platform", {QStringLiteral("core"), QStringLiteral("app")}},
        {"core", {QStringLiteral("app")}},
    };
    for (const Layer& layer : layers) {
        const QString root = src.filePath(QString::fromLatin1(layer.folder));
        ASSERT_TRUE(QFileInfo(root).isDir()) << layer.folder;
        const QStringList found = upwardIncludes(root, layer.above);
        EXPECT_TRUE(found.isEmpty()) << layer.folder << ":\n" << found.join(u'\n').toStdString();
    }
}

TEST(SourceLayers, TheCheckFindsAnUpwardInclude)
{
    test::ScopedTempDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("sub")));
    QFile file(dir.filePath(QStringLiteral("sub/Clock.cpp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#include \"foundation/Clock.h\"\n  #  include \"core/storage/Item.h\"\n#include <core/ok.h>\n");
    file.close();
    EXPECT_EQ(upwardIncludes(dir.path(), {QStringLiteral("core")}),
              QStringList{QStringLiteral("sub/Clock.cpp: #  include \"core/storage/Item.h\"")});
}

} // namespace
} // namespace kestrin
