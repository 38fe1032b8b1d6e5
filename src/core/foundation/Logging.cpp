/*
 * Defines the two log categories and prints single lines to standard output.
 */
#include "core/foundation/Logging.h"

#include <cstdio>

// Debug messages are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcPipeline, "app.kestrin.Kestrin.pipeline", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIntent, "app.kestrin.Kestrin.intent", QtInfoMsg)

namespace kestrin {

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe or file is held back in blocks; flushing makes the line appear at once.
    std::fflush(stdout);
}

} // namespace kestrin
