#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QString>

// Log categories under the application id, so that `journalctl` and
// QT_LOGGING_RULES can pick out pipeline milestones and extraction details.
namespace kestrin {
inline constexpr const char* kApplicationId = "app.kestrin.Kestrin";
}

Q_DECLARE_LOGGING_CATEGORY(lcPipeline) // "app.kestrin.Kestrin.pipeline"
Q_DECLARE_LOGGING_CATEGORY(lcIntent)   // "app.kestrin.Kestrin.intent"

namespace kestrin {
// `text` with its control characters written out as escapes ("\n", "\x1b",
// "\u0085"), for logging what came from outside (a model's answer, a
// transcript, a server's message, another program's entry): such text must
// not move the terminal's cursor, colour it, or start a line of its own in
// the journal.
QString escapeControls(QStringView text);

// Background failures are reported as one line on standard output: the
// operation ("Failed to delete item: ") followed by the error's text. Its
// control characters are escaped (see escapeControls), so it stays one line.
void printLine(const QString& line);

// Whether a key (a file, a stored row) is met for the first time in this
// process: what is wrong with it is said once, however often it is read
// again, from whichever thread.
class FirstMention {
public:
    bool operator()(const QString& key)
    {
        QMutexLocker lock(&m_mutex);
        if (m_mentioned.contains(key))
            return false;
        m_mentioned.insert(key);
        return true;
    }

private:
    QMutex m_mutex;
    QSet<QString> m_mentioned;
};
}
