// What `cmake --install` puts in place, installed into a temporary prefix:
// the program, a desktop entry named after the application id that the
// desktop's own validator accepts, and the scalable icon it names, so that an
// installed Kestrin shows in the application menu with its icon.
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrin::test {
namespace {

const QString kApplicationId = QStringLiteral("app.kestrin.Kestrin");

QString run(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000)) {
        *exitCode = -1;
        return process.errorString();
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

TEST(InstallTest, TheProgramItsDesktopEntryAndItsIconAreInstalled)
{
    const QString build = qEnvironmentVariable("KESTRIN_BINARY_DIR");
    ASSERT_FALSE(build.isEmpty()) << "run through ctest, which names the build folder";
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    int code = 0;
    const QString log
        = run(QStringLiteral("cmake"), {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix.path()}, &code);
    ASSERT_EQ(code, 0) << log.toStdString();
    const QDir root(prefix.path());

    const QFileInfo program(root.filePath(QStringLiteral("bin/kestrin")));
    EXPECT_TRUE(program.isFile() && program.isExecutable()) << program.filePath().toStdString();

    const QString entry = root.filePath(QStringLiteral("share/applications/%1.desktop").arg(kApplicationId));
    ASSERT_TRUE(QFileInfo::exists(entry)) << log.toStdString();
    const QString verdict = run(QStringLiteral("desktop-file-validate"), {entry}, &code);
    EXPECT_EQ(code, 0) << verdict.toStdString();
    // Hints count too: an entry the validator says anything about is not clean.
    EXPECT_TRUE(verdict.trimmed().isEmpty()) << verdict.toStdString();

    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(desktop.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(desktop.value(QStringLiteral("Name")).toString(), QStringLiteral("Kestrin"));
    EXPECT_EQ(desktop.value(QStringLiteral("Exec")).toString(), program.fileName());
    const QString iconName = desktop.value(QStringLiteral("Icon")).toString();
    EXPECT_EQ(iconName, kApplicationId);

    const QString icon = root.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(iconName));
    ASSERT_TRUE(QFileInfo::exists(icon)) << icon.toStdString();
    QSvgRenderer renderer(icon);
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.defaultSize().width(), renderer.defaultSize().height()) << "a square icon";
}

} // namespace
} // namespace kestrin::test
