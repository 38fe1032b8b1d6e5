// Kestrin's own folders and files on disk are the user's alone: found wider
// (an earlier version made them with the umask's mode), they are narrowed; one
// of another user's is left as it is, and said once.
#include "foundation/AppPaths.h"
#include "foundation/Settings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrin;
using kestrin::test::ScopedTempDir;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A
    // failed stat gives mode_t(-1), which no masked mode can equal.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

void makeWide(const QString& path, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(path));
    // The umask trims the mode of a folder being made but not that of an explicit chmod, so the
    // width is exact. Parents that mkpath makes on the way keep their default mode.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Global because a Qt message handler is a plain function pointer and cannot capture anything.
QStringList g_warnings;

void recordWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category may be null, hence the empty fallback. Messages that do not match are dropped
    // while this handler is installed.
    if (type == QtWarningMsg && QByteArray(context.category ? context.category : "").contains("files"))
        g_warnings << message;
}

} // namespace

TEST(PrivateFolders, TheSettingsFolderAndFileFoundWideAreNarrowed)
{
    const QString folder = AppPaths::configDir();
    makeWide(folder, 0777);
    const QString file = folder + QStringLiteral("/settings.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"hasCompletedOnboarding\": true}");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    // Reading a value through the singleton is the only step between the widening and the mode
    // checks, so it has to do the narrowing, and without losing the contents.
    EXPECT_TRUE(Settings::instance().boolValue(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(file), mode_t(0600));
}

TEST(PrivateFolders, CalendarFoldersFoundWideAreNarrowed)
{
    ScopedTempDir dir;
    const QString root = dir.filePath(QStringLiteral("Calendars"));
    makeWide(root + QStringLiteral("/kestrin"), 0777);
    makeWide(root + QStringLiteral("/kestrin-reminders"), 0755);
    // makeWide set only the two subfolders; the root came from mkpath and needs its own chmod.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0777), 0);
    // One call on the root also narrows the folders inside it, from 0777 and from 0755 alike.
    EXPECT_TRUE(AppPaths::restrictFolderToOwner(root));
    EXPECT_EQ(modeOf(root), mode_t(0700));
    EXPECT_EQ(modeOf(root + QStringLiteral("/kestrin")), mode_t(0700));
    EXPECT_EQ(modeOf(root + QStringLiteral("/kestrin-reminders")), mode_t(0700));
    // A folder that does not exist counts as success, as there is nothing to narrow.
    EXPECT_TRUE(AppPaths::restrictFolderToOwner(dir.filePath(QStringLiteral("missing"))));
}

TEST(PrivateFolders, AFolderOfAnotherUserIsLeftAndSaidOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    ScopedTempDir dir;
    const QString folder = dir.filePath(QStringLiteral("Kestrin"));
    makeWide(folder, 0777);
    // Root could still change the mode after this, so an unchanged 0777 below shows that AppPaths
    // itself holds back.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    const bool first = AppPaths::makePrivateFolder(folder);
    // A different function from the first call, yet the folder is not reported again.
    const bool second = AppPaths::restrictFolderToOwner(folder);
    // Put back before the checks, so that a failing ASSERT cannot leave the recorder installed.
    qInstallMessageHandler(previous);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(modeOf(folder), mode_t(0777));
    ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join(u'\n').toStdString();
    EXPECT_TRUE(g_warnings[0].contains(folder)) << g_warnings[0].toStdString();
    EXPECT_TRUE(g_warnings[0].contains(QStringLiteral("another user"))) << g_warnings[0].toStdString();
}

// A file Kestrin could not read is kept for the user, moved or copied, under
// a name no earlier copy holds, and readable by the user alone.
TEST(KeptAside, AFileIsKeptBesideEarlierCopiesForTheUserAlone)
{
    struct Case {
        const char* name;
        AppPaths::Aside how;
        bool originalStays;
    };
    const Case cases[] = {
        {"moved", AppPaths::Aside::move, false},
        {"copied", AppPaths::Aside::copy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        const QString earlier = path + QStringLiteral(".unreadable");
        ASSERT_TRUE(test::writeFile(path, "{ damaged"));
        // Takes the first choice of name, which pushes the new copy on to ".unreadable-2".
        ASSERT_TRUE(test::writeFile(earlier, "kept before"));
        // Readable by others on purpose: the 0600 found on the kept file must then come from
        // keepAside, not from the original.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

        const std::optional<QString> aside = AppPaths::keepAside(path, c.how);
        ASSERT_TRUE(aside.has_value());
        EXPECT_EQ(*aside, path + QStringLiteral(".unreadable-2"));
        EXPECT_EQ(test::readFile(*aside), QByteArray("{ damaged"));
        EXPECT_EQ(modeOf(*aside), mode_t(0600));
        EXPECT_EQ(QFile::exists(path), c.originalStays);
        EXPECT_EQ(test::readFile(earlier), QByteArray("kept before"));
        // With no file to keep, both ways return no name.
        EXPECT_FALSE(AppPaths::keepAside(dir.filePath(QStringLiteral("missing.json")), c.how).has_value());
    }
}
