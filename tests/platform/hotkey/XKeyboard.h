#pragma once

// Presses and releases keys on the test's X server through xdotool (XTEST),
// as a person would on the keyboard: the events reach whichever client grabs
// them. Header-only, shared by the hotkey tests of several folders.

#include <QProcess>
#include <QStringList>

namespace kestrin::test {

// Runs `xdotool <arguments>` ("keydown alt+space", "keyup space") and waits
// for it; false when it did not run cleanly.
inline bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline bool keyDown(const QString& keys)
{
    return xdotool({QStringLiteral("keydown"), keys});
}

inline bool keyUp(const QString& keys)
{
    return xdotool({QStringLiteral("keyup"), keys});
}

} // namespace kestrin::test
