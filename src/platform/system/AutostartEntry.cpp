/*
 * Switches starting at login on and off by writing or removing one desktop file. enable() checks
 * the program's path, makes the folder and saves the text from contents(), in which quotedExec()
 * escapes the path. isEnabled() only asks whether the file is there and does not read it. Nothing
 * is remembered between calls, so a change made by another program is seen at the next one.
 */
#include "platform/system/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kestrin {

QString AutostartEntry::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + fileName;
}

bool AutostartEntry::isEnabled()
{
    return QFileInfo(path()).isFile();
}

// A path /opt/a$b first becomes "/opt/a\$b" in quotes, and the second pass doubles the backslash
// to give "/opt/a\\$b". A single backslash in the path therefore ends up as four.
QString AutostartEntry::quotedExec(const QString& executable)
{
    // Inside double quotes the format keeps ", `, $ and \ literal only when
    // a backslash comes before them.
    QString quoted;
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    quoted.replace(u'%', QStringLiteral("%%"));
    // The value as a whole is a string: its own escapes come last, so that
    // a reader undoes them first.
    QString value;
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

QByteArray AutostartEntry::contents(const QString& executable)
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Kestrin\n");
    text += QStringLiteral("Comment=Turns spoken or typed commands into events, todos and reminders\n");
    text += QStringLiteral("Exec=") + quotedExec(executable) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

void AutostartEntry::enable(const QString& executable)
{
    if (executable.isEmpty() || !QFileInfo(executable).isAbsolute())
        throw AutostartError(QStringLiteral("The program's path is not absolute: %1").arg(executable));
    const QString target = path();
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw AutostartError(QStringLiteral("Could not create the folder %1").arg(folder));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw AutostartError(QStringLiteral("Could not write %1: %2").arg(target, file.errorString()));
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the earlier file in place.
    file.write(contents(executable));
    if (!file.commit())
        throw AutostartError(QStringLiteral("Could not write %1: %2").arg(target, file.errorString()));
}

void AutostartEntry::disable()
{
    const QString target = path();
    const QFileInfo info(target);
    // exists() follows links and reports a dangling one as missing, so the link test is needed for
    // such an entry to be removed too.
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(target);
    if (!file.remove())
        throw AutostartError(QStringLiteral("Could not remove %1: %2").arg(target, file.errorString()));
}

} // namespace kestrin
