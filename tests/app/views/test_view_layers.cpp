// Which window family may use which: each folder under src/app/views/ is one
// family, built on the shared paper look, and a family uses another only where
// its windows are built from the other's widgets. No view reaches into the
// shell (the shell builds the views, so that would be a cycle), and none
// opens the item store or a platform layer itself: they come through the
// application model. The permission store's header is the one platform
// include, for its words (Permission, PermissionState).
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// The families and what each may include besides itself.
const QMap<QString, QSet<QString>>& allowedUses()
{
    static const QMap<QString, QSet<QString>> uses{
        {QStringLiteral("paper"), {}},
        {QStringLiteral("forms"), {QStringLiteral("paper")}},
        // An open row turns into the edit form in place.
        {QStringLiteral("rows"), {QStringLiteral("paper"), QStringLiteral("forms")}},
        // A command card's edit form is an item form.
        {QStringLiteral("cards"), {QStringLiteral("paper"), QStringLiteral("forms")}},
        {QStringLiteral("sections"), {QStringLiteral("paper"), QStringLiteral("rows")}},
        {QStringLiteral("panel"),
         {QStringLiteral("paper"), QStringLiteral("sections"), QStringLiteral("cards"), QStringLiteral("forms")}},
        {QStringLiteral("menu"), {QStringLiteral("paper")}},
        {QStringLiteral("settings"), {QStringLiteral("paper")}},
        {QStringLiteral("walkthrough"), {QStringLiteral("paper")}},
    };
    return uses;
}

// Every include that breaks the rule, as "file: include", for the views tree
// at `root` (a folder laid out as src/app/views/).
QStringList layerViolations(const QString& root)
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"app/([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression viewInclude(QStringLiteral(R"(^views/([^/]+)/[^/]+$)"));
    static const QRegularExpression lowerInclude(QStringLiteral(R"re(^\s*#\s*include\s*"((?:platform|core/storage)/[^"]+)")re"),
                                                 QRegularExpression::MultilineOption);
    static const QSet<QString> platformWords{QStringLiteral("platform/permissions/PermissionStore.h")};
    QStringList violations;
    const QDir rootDir(root);
    QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = rootDir.relativeFilePath(path);
        const QStringList pieces = relative.split(u'/');
        const QString family = pieces.size() == 2 ? pieces.front() : QString();
        if (!allowedUses().contains(family)) {
            violations << relative + QStringLiteral(": outside every family");
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            violations << relative + QStringLiteral(": unreadable");
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = include.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.startsWith(QStringLiteral("model/")))
                continue;
            if (target.startsWith(QStringLiteral("services/")) && family != QStringLiteral("paper"))
                continue;
            const auto view = viewInclude.match(target);
            if (view.hasMatch()) {
                const QString used = view.captured(1);
                if (used == family || allowedUses().value(family).contains(used))
                    continue;
            }
            violations << relative + QStringLiteral(": app/") + target;
        }
        for (auto it = lowerInclude.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (!platformWords.contains(target))
                violations << relative + QStringLiteral(": ") + target;
        }
    }
    violations.sort();
    return violations;
}

void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(ViewLayers, EveryViewKeepsToItsFamilyAndWhatItIsBuiltFrom)
{
    const QString views = QDir(qEnvironmentVariable("KESTRIN_SOURCE_DIR")).filePath(QStringLiteral("src/app/views"));
    ASSERT_TRUE(QDir(views).exists()) << views.toStdString();
    const QStringList violations = layerViolations(views);
    EXPECT_TRUE(violations.isEmpty()) << violations.join(u'\n').toStdString();
}

// Each view keeps to one job, and none grows past what a reader takes in.
TEST(ViewLayers, NoViewFileIsLongerThanEightHundredLines)
{
    const QString views = QDir(qEnvironmentVariable("KESTRIN_SOURCE_DIR")).filePath(QStringLiteral("src/app/views"));
    ASSERT_TRUE(QDir(views).exists()) << views.toStdString();
    QStringList tooLong;
    QDirIterator files(views, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const qsizetype lines = file.readAll().count('\n');
        if (lines > 800)
            tooLong << QStringLiteral("%1: %2 lines").arg(QDir(views).relativeFilePath(file.fileName())).arg(lines);
    }
    EXPECT_TRUE(tooLong.isEmpty()) << tooLong.join(u'\n').toStdString();
}

TEST(ViewLayers, TheCheckFindsEachKindOfBreak)
{
    test::ScopedTempDir dir;
    writeFile(dir.filePath(QStringLiteral("paper/Theme.h")), "#include \"app/model/AppViewModel.h\"\n");
    writeFile(dir.filePath(QStringLiteral("rows/Row.cpp")),
              "#include \"app/views/rows/Row.h\"\n#include \"app/views/forms/Form.h\"\n"
              "#include \"app/views/paper/Theme.h\"\n#include \"app/services/HotkeyManager.h\"\n");
    writeFile(dir.filePath(QStringLiteral("forms/Form.cpp")), "#include \"app/views/rows/Row.h\"\n");
    writeFile(dir.filePath(QStringLiteral("menu/Menu.cpp")), "  #  include \"app/shell/AppDelegate.h\"\n");
    writeFile(dir.filePath(QStringLiteral("paper/Icon.cpp")), "#include \"app/services/UpdateChecker.h\"\n");
    writeFile(dir.filePath(QStringLiteral("settings/Tab.cpp")),
              "#include \"platform/permissions/PermissionStore.h\"\n#include \"platform/system/AutostartEntry.h\"\n"
              "#include \"core/storage/ItemRepository.h\"\n#include \"foundation/Settings.h\"\n");
    writeFile(dir.filePath(QStringLiteral("Loose.h")), "\n");
    writeFile(dir.filePath(QStringLiteral("odds/Odd.h")), "\n");

    EXPECT_EQ(layerViolations(dir.path()), (QStringList{
                                               QStringLiteral("Loose.h: outside every family"),
                                               QStringLiteral("forms/Form.cpp: app/views/rows/Row.h"),
                                               QStringLiteral("menu/Menu.cpp: app/shell/AppDelegate.h"),
                                               QStringLiteral("odds/Odd.h: outside every family"),
                                               QStringLiteral("paper/Icon.cpp: app/services/UpdateChecker.h"),
                                               QStringLiteral("settings/Tab.cpp: core/storage/ItemRepository.h"),
                                               QStringLiteral("settings/Tab.cpp: platform/system/AutostartEntry.h"),
                                           }));
}

} // namespace
} // namespace kestrin
