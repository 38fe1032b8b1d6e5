// The settings file on disk: what survives a restart, and what happens to a
// file that cannot be read.
#include "foundation/Settings.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrin;
using kestrin::test::endedProcess;
using kestrin::test::readFile;
using kestrin::test::ScopedTempDir;
using kestrin::test::writeFile;

namespace {



class SettingsFile : public ::testing::Test {
protected:
    ScopedTempDir dir;
    QString path = dir.filePath(QStringLiteral("settings.json"));
    QString aside = path + QStringLiteral(".unreadable");
};

TEST_F(SettingsFile, ValuesKeepTheirTypesAcrossARestart)
{
    {
        Settings settings(path);
        settings.setValue(QStringLiteral("syncToCalendar"), false);
        settings.setValue(QStringLiteral("panelOpacity"), 0.85);
        settings.setValue(QStringLiteral("sttEngine"), QStringLiteral("whisper"));
    }
    Settings settings(path);
    EXPECT_EQ(settings.value(QStringLiteral("syncToCalendar")).typeId(), QMetaType::Bool);
    EXPECT_FALSE(settings.boolValue(QStringLiteral("syncToCalendar"), true));
    EXPECT_EQ(settings.value(QStringLiteral("panelOpacity")).typeId(), QMetaType::Double);
    EXPECT_EQ(settings.stringValue(QStringLiteral("sttEngine")), QStringLiteral("whisper"));
    EXPECT_FALSE(QFile::exists(aside));
}

struct Damage {
    const char* name;
    const char* contents;
};

class UnreadableSettingsFile : public SettingsFile, public ::testing::WithParamInterface<Damage> {};

TEST_P(UnreadableSettingsFile, IsMovedAsideWithOneLineAndTheSettingsStartFromDefaults)
{
    const QByteArray original(GetParam().contents);
    ASSERT_TRUE(writeFile(path, original));
    testing::internal::CaptureStdout();
    {
        Settings settings(path);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_EQ(out.count(u'\n'), 1) << out.toStdString();
        EXPECT_TRUE(out.startsWith(QStringLiteral("Settings file ") + path + QStringLiteral(" could not be read")))
            << out.toStdString();
        EXPECT_TRUE(out.contains(aside)) << out.toStdString();
        EXPECT_FALSE(settings.contains(QStringLiteral("syncToCalendar")));
        EXPECT_TRUE(settings.boolValue(QStringLiteral("syncToCalendar"), true)) << "the default";
        // The next write makes a new file; the user's old one stays whole.
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    }
    EXPECT_EQ(readFile(aside), original);
    Settings again(path);
    EXPECT_TRUE(again.boolValue(QStringLiteral("hasCompletedOnboarding")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettingsFile,
    ::testing::Values(Damage{"missing_brace", "{\n  \"syncToCalendar\": false,\n  \"sttEngine\": \"whisper\"\n"},
                      Damage{"trailing_comma", "{\"syncToCalendar\": false,}"},
                      Damage{"an_array", "[\"syncToCalendar\", false]"},
                      Damage{"binary", "\x01\x02\xff garbage"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, ASecondDamagedFileNeverReplacesTheFirstCopy)
{
    testing::internal::CaptureStdout();
    ASSERT_TRUE(writeFile(path, "{ first"));
    { Settings settings(path); }
    ASSERT_TRUE(writeFile(path, "{ second"));
    { Settings settings(path); }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(aside), QByteArray("{ first"));
    EXPECT_EQ(readFile(aside + QStringLiteral("-2")), QByteArray("{ second"));
}

TEST_F(SettingsFile, AFileDamagedWhileInUseIsMovedAsideBeforeTheNextWrite)
{
    Settings settings(path);
    settings.setValue(QStringLiteral("syncToCalendar"), false);
    ASSERT_TRUE(writeFile(path, "{\"syncToCalendar\": true,")); // a hand edit gone wrong
    testing::internal::CaptureStdout();
    settings.setValue(QStringLiteral("hotkey"), QStringLiteral("F5"));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.endsWith(QStringLiteral("keeping the settings in use\n"))) << out.toStdString();
    EXPECT_EQ(readFile(aside), QByteArray("{\"syncToCalendar\": true,"));
    Settings again(path);
    EXPECT_FALSE(again.boolValue(QStringLiteral("syncToCalendar"), true));
    EXPECT_EQ(again.stringValue(QStringLiteral("hotkey")), QStringLiteral("F5"));
}

// A value no double holds, or a bare word, costs that value alone: the
// walkthrough and the grants are not asked again. The file as it was is kept.
struct BadValue {
    const char* name;
    const char* value; // in place of BAD
    int left;          // values that could not be read
};

class OneBadValue : public SettingsFile, public ::testing::WithParamInterface<BadValue> {};

TEST_P(OneBadValue, IsLeftOutAndEveryOtherValueKept)
{
    const QByteArray original = QByteArray(R"({
    "hasCompletedOnboarding": true,
    "panelOpacity": BAD,
    "permission.microphone": "granted",
    "sizes": [1, 2],
    "hotkey": "F5"
})").replace("BAD", GetParam().value);
    ASSERT_TRUE(writeFile(path, original));
    testing::internal::CaptureStdout();
    {
        Settings settings(path);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_EQ(out.count(u'\n'), 1) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("%1 value").arg(GetParam().left))) << out.toStdString();
        EXPECT_TRUE(out.contains(aside)) << out.toStdString();
        EXPECT_TRUE(settings.boolValue(QStringLiteral("hasCompletedOnboarding")));
        EXPECT_EQ(settings.stringValue(QStringLiteral("permission.microphone")), QStringLiteral("granted"));
        EXPECT_EQ(settings.stringValue(QStringLiteral("hotkey")), QStringLiteral("F5"));
        EXPECT_EQ(settings.value(QStringLiteral("sizes")).toList().size(), 2);
        EXPECT_FALSE(settings.contains(QStringLiteral("panelOpacity")));
        settings.setValue(QStringLiteral("sttEngine"), QStringLiteral("whisper"));
    }
    EXPECT_EQ(readFile(aside), original);
    testing::internal::CaptureStdout();
    Settings again(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string()) << "the file written is whole";
    EXPECT_TRUE(again.boolValue(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_EQ(again.stringValue(QStringLiteral("sttEngine")), QStringLiteral("whisper"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, OneBadValue,
    ::testing::Values(BadValue{"beyond_a_double", "1e999", 1}, BadValue{"below_a_double", "-1e999", 1},
                      BadValue{"tagged_double_beyond", R"({"double": 1e999})", 1},
                      BadValue{"a_bare_word", "NaN", 1}, BadValue{"two_in_a_list", "[1e999, 2e999]", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Far beyond what Kestrin writes, a file would cost every change a read of
// all of it: it is set aside unread, as is a value that would make the file
// larger than can be read back.
TEST_F(SettingsFile, AFileLargerThanKestrinWritesIsSetAsideAndNoneIsWritten)
{
    QByteArray huge = "{\"hotkey\": \"F5\", \"padding\": \"";
    huge += QByteArray(kestrin::SettingsFile::kMaxBytes, 'x') + "\"}";
    ASSERT_TRUE(writeFile(path, huge));
    testing::internal::CaptureStdout();
    {
        Settings settings(path);
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.setValue(QStringLiteral("note"), QString(kestrin::SettingsFile::kMaxBytes, u'y'));
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(out.contains(QStringLiteral("larger than %1 MB").arg(kestrin::SettingsFile::kMaxBytes / (1024 * 1024))))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Failed to save settings"))) << out.toStdString();
    }
    EXPECT_EQ(readFile(aside), huge);
    Settings again(path);
    EXPECT_TRUE(again.boolValue(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_FALSE(again.contains(QStringLiteral("note")));
    EXPECT_LE(QFileInfo(path).size(), kestrin::SettingsFile::kMaxBytes);
}

TEST_F(SettingsFile, AnEmptyFileIsNoDamage)
{
    ASSERT_TRUE(writeFile(path, "  \n"));
    testing::internal::CaptureStdout();
    Settings settings(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string());
    EXPECT_FALSE(QFile::exists(aside));
}

} // namespace

// A kill in the middle of a write leaves its temporary file beside the
// settings; a start removes those of the settings file that are old, and
// nothing else.
TEST_F(SettingsFile, AStartRemovesOldUnfinishedWritesOfItsOwnFileOnly)
{
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    struct Case {
        QString name;
        bool old;
        bool removed;
    };
    const QList<Case> cases = {
        {QStringLiteral("settings.json.Ab12Cd"), true, true},
        {QStringLiteral("settings.json.zzzzzz"), true, true},
        {QStringLiteral("settings.json.Ef34Gh"), false, false},   // a write may still be busy with it
        {QStringLiteral("settings.json.unreadable"), true, false}, // the user's settings, kept aside
        {QStringLiteral("settings.json.lock"), true, false},
        {QStringLiteral("settings.json.Ab12C"), true, false},
        {QStringLiteral("settings.json.Ab-2Cd"), true, false},
        {QStringLiteral("other.json.Ab12Cd"), true, false},
        {QStringLiteral("settings.jsonXAb12Cd"), true, false},
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(file, "{\"partial\":"));
        if (c.old) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    ASSERT_TRUE(writeFile(path, "{\"syncToCalendar\": false}"));

    Settings settings(path);
    EXPECT_FALSE(settings.boolValue(QStringLiteral("syncToCalendar"), true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed);
    }
}

// A write names its temporary file after the process; one whose process has
// ended, or whose number now belongs to another program, is stale at once.
TEST_F(SettingsFile, AStartRemovesWritesOfProcessesThatNoLongerRunWhateverTheirAge)
{
    QProcess other; // runs, but is no Kestrin
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    struct Case {
        QString name;
        bool removed;
    };
    const QList<Case> cases = {
        {QStringLiteral("settings.json.%1-123456.tmp").arg(endedProcess()), true},
        {QStringLiteral("settings.json.%1-123456.tmp").arg(other.processId()), true},
        {QStringLiteral("settings.json.%1-123456.tmp").arg(::getpid()), false}, // this Kestrin may be writing it
        {QStringLiteral("settings.json.%1-12345.tmp").arg(endedProcess()), false},
        {QStringLiteral("other.json.%1-123456.tmp").arg(endedProcess()), false},
        {QStringLiteral("settings.json.Ef34Gh"), false}, // an earlier version's, of unknown process: still young
    };
    for (const Case& c : cases)
        ASSERT_TRUE(writeFile(dir.filePath(c.name), "{\"partial\":"));
    ASSERT_TRUE(writeFile(path, "{\"syncToCalendar\": false}"));

    Settings settings(path);
    other.kill();
    other.waitForFinished();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed);
    }
    // A write of its own leaves nothing behind.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    settings.setValue(QStringLiteral("hotkey"), QStringLiteral("F5"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

// The file holds the grants and the hub's address: found readable by others,
// it is narrowed; reached through the user's own link, it is written through
// the link, which stays.
TEST_F(SettingsFile, IsTheUsersAloneAndWrittenThroughTheUsersLink)
{
    const auto modeOf = [](const QString& where) {
        struct stat st {};
        return ::stat(QFile::encodeName(where).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
    };
    ASSERT_TRUE(writeFile(path, "{\"hotkey\": \"F5\"}"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    {
        Settings settings(path);
        EXPECT_EQ(modeOf(path), mode_t(0600));
    }

    const QString dotfiles = dir.filePath(QStringLiteral("dotfiles"));
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    const QString target = dotfiles + QStringLiteral("/settings.json");
    ASSERT_TRUE(QFile::rename(path, target));
    ASSERT_TRUE(QFile::link(target, path));
    // A write through the link that a kill cut short left its file there.
    const QString cutShort = dotfiles + QStringLiteral("/settings.json.%1-123456.tmp").arg(endedProcess());
    ASSERT_TRUE(writeFile(cutShort, "{\"partial\":"));
    {
        Settings settings(path);
        EXPECT_FALSE(QFileInfo::exists(cutShort));
        EXPECT_EQ(settings.stringValue(QStringLiteral("hotkey")), QStringLiteral("F5"));
        settings.setValue(QStringLiteral("syncToCalendar"), false);
    }
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(readFile(target).contains("syncToCalendar"));
    EXPECT_EQ(modeOf(target), mode_t(0600));
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(dotfiles).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}
