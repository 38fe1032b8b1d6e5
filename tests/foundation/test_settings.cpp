// The settings file on disk: what survives a restart, and what happens to a
// file that cannot be read.
#include "foundation/Settings.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kestrin;
using kestrin::test::ScopedTempDir;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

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
    writeAll(path, original);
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
    EXPECT_EQ(readAll(aside), original);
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
    writeAll(path, "{ first");
    { Settings settings(path); }
    writeAll(path, "{ second");
    { Settings settings(path); }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readAll(aside), QByteArray("{ first"));
    EXPECT_EQ(readAll(aside + QStringLiteral("-2")), QByteArray("{ second"));
}

TEST_F(SettingsFile, AFileDamagedWhileInUseIsMovedAsideBeforeTheNextWrite)
{
    Settings settings(path);
    settings.setValue(QStringLiteral("syncToCalendar"), false);
    writeAll(path, "{\"syncToCalendar\": true,"); // a hand edit gone wrong
    testing::internal::CaptureStdout();
    settings.setValue(QStringLiteral("hotkey"), QStringLiteral("F5"));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.endsWith(QStringLiteral("keeping the settings in use\n"))) << out.toStdString();
    EXPECT_EQ(readAll(aside), QByteArray("{\"syncToCalendar\": true,"));
    Settings again(path);
    EXPECT_FALSE(again.boolValue(QStringLiteral("syncToCalendar"), true));
    EXPECT_EQ(again.stringValue(QStringLiteral("hotkey")), QStringLiteral("F5"));
}

TEST_F(SettingsFile, AnEmptyFileIsNoDamage)
{
    writeAll(path, "  \n");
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
        writeAll(file, "{\"partial\":");
        if (c.old) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    writeAll(path, "{\"syncToCalendar\": false}");

    Settings settings(path);
    EXPECT_FALSE(settings.boolValue(QStringLiteral("syncToCalendar"), true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed);
    }
}
