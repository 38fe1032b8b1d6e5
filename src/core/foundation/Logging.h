#pragma once

#include <QLoggingCategory>

// Log categories under the application id, so that `journalctl` and
// QT_LOGGING_RULES can pick out pipeline milestones and extraction details.
namespace kestrin {
inline constexpr const char* kApplicationId = "app.kestrin.Kestrin";
}

Q_DECLARE_LOGGING_CATEGORY(lcPipeline) // "app.kestrin.Kestrin.pipeline"
Q_DECLARE_LOGGING_CATEGORY(lcIntent)   // "app.kestrin.Kestrin.intent"

namespace kestrin {
// Background failures are reported as one line on standard output: the
// operation ("Failed to delete item: ") followed by the error's text.
void printLine(const QString& line);
}
