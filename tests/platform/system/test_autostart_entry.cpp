// The login autostart entry in the test's own XDG configuration folder: its
// presence, its Exec line for awkward paths, and failures that leave the
// earlier entry alone.
#include "platform/system/AutostartEntry.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

using kestrin::AutostartEntry;
using kestrin::AutostartError;

namespace {

// Gives an empty array when the file cannot be opened, so a missing entry fails the content checks
// instead of stopping the test.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class AutostartEntryTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs before and after each test, so neither a folder nor a plain file in its place is
    // carried into the next one.
    static void reset()
    {
        const QString folder = QFileInfo(AutostartEntry::path()).absolutePath();
        // Comes first: without write and search permission for the owner, the folder's contents
        // could not be deleted.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Removes a plain file standing where the folder belongs, which removeRecursively() would
        // not handle. On a real folder this call simply fails and the next line does the work.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
    }
};

TEST_F(AutostartEntryTest, LivesInTheConfigFolderOfThisSession)
{
    EXPECT_EQ(AutostartEntry::path(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/app.kestrin.Kestrin.desktop");
}

TEST_F(AutostartEntryTest, EnableWritesAnEntryAndDisableRemovesIt)
{
    EXPECT_FALSE(AutostartEntry::isEnabled());
    AutostartEntry::enable("/opt/Kestrin/bin/kestrin");
    ASSERT_TRUE(AutostartEntry::isEnabled());
    const QByteArray text = readAll(AutostartEntry::path());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The newlines on both sides pin the whole line, so nothing may stand before Exec or after the
    // closing quote.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Kestrin/bin/kestrin\"\n"));
    // Only the entry itself is left in the folder: the write went through a
    // temporary file that was renamed.
    EXPECT_EQ(QDir(QFileInfo(AutostartEntry::path()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{AutostartEntry::fileName});

    AutostartEntry::disable();
    EXPECT_FALSE(AutostartEntry::isEnabled());
    // Disabling with no entry present is not an error.
    EXPECT_NO_THROW(AutostartEntry::disable());
}

TEST_F(AutostartEntryTest, ExecQuotesReservedCharactersAtBothLevels)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two escapes apply in turn. Quoting puts a backslash before a double quote, backtick, dollar
    // sign or backslash, then the file's string syntax doubles each backslash: $ becomes \$ and
    // then \\$, and one backslash ends as four. A percent sign is doubled, since a single one
    // starts a field code. A line break needs only the second level and becomes a backslash and
    // the letter n.
    const Case cases[] = {
        {"/usr/bin/kestrin", R"("/usr/bin/kestrin")"},
        {"/home/sam/My Apps/kestrin", R"("/home/sam/My Apps/kestrin")"},
        {"/tmp/a\"b", R"("/tmp/a\\"b")"},
        {"/tmp/$HOME/`x`", R"("/tmp/\\$HOME/\\`x\\`")"},
        {"/tmp/back\\slash", R"("/tmp/back\\\\slash")"},
        {"/tmp/100%/k", R"("/tmp/100%%/k")"},
        {"/tmp/new\nline", R"("/tmp/new\nline")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AutostartEntry::quotedExec(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec));
        // One line per key, whatever the path holds.
        EXPECT_EQ(AutostartEntry::contents(QString::fromUtf8(c.path)).count('\n'), 7);
    }
}

TEST_F(AutostartEntryTest, AnUnwritableEntryThrowsAndLeavesNoTemporaryFile)
{
    // A folder in the entry's place can be neither replaced nor removed.
    ASSERT_TRUE(QDir().mkpath(AutostartEntry::path() + "/inside"));
    EXPECT_THROW(AutostartEntry::enable("/usr/bin/kestrin"), AutostartError);
    // Something does exist at the path, but a folder does not count as an entry.
    EXPECT_FALSE(AutostartEntry::isEnabled());
    EXPECT_THROW(AutostartEntry::disable(), AutostartError);
    EXPECT_TRUE(QFileInfo(AutostartEntry::path() + "/inside").isDir());
    // The filter leaves out folders, so the one in the entry's place is not listed and any name
    // here would be a leftover temporary file.
    EXPECT_EQ(QDir(QFileInfo(AutostartEntry::path()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(AutostartEntryTest, AFileWhereTheFolderBelongsIsAnError)
{
    const QString folder = QFileInfo(AutostartEntry::path()).absolutePath();
    QFile blocker(folder);
    // Opening for writing creates an empty file at the folder's path, so the folder can neither be
    // found nor made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(AutostartEntry::enable("/usr/bin/kestrin"), AutostartError);
    EXPECT_FALSE(AutostartEntry::isEnabled());
    EXPECT_THROW(AutostartEntry::enable("relative/kestrin"), AutostartError);
}

} // namespace
