#pragma once

#include "foundation/KestrinError.h"

#include <QString>

namespace kestrin {

// A failure to write or remove the autostart entry; the description says
// which file and why.
class AutostartError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// Starting Kestrin when the user logs in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/app.kestrin.Kestrin.desktop, that runs the
// program by its absolute path. The entry's presence is the setting; there is
// nothing else to keep in step. Writes replace the file in one rename, so a
// desktop session reading it at login sees the old or the new entry, never a
// part of one.
class AutostartEntry {
public:
    static inline const QString fileName = QStringLiteral("app.kestrin.Kestrin.desktop");

    // The entry's path under the user's configuration folder.
    static QString path();
    static bool isEnabled();

    // Writes the entry for `executable` (an absolute path); throws
    // AutostartError when the folder or the file cannot be written, leaving
    // any earlier entry as it was.
    static void enable(const QString& executable);
    // Removes the entry; no entry is no error. Throws AutostartError when it
    // stays.
    static void disable();

    // The entry's text for `executable`.
    static QByteArray contents(const QString& executable);
    // `executable` as one argument of an Exec line: quoted, with the
    // characters the Desktop Entry format reserves escaped at both of its
    // levels (the quoting, then the string value), and "%" doubled so it is
    // never taken for a field code.
    static QString quotedExec(const QString& executable);
};

} // namespace kestrin
