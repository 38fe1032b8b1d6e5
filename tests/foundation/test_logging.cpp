// What Kestrin logs of text from outside (a model's answer, a transcript, a
// server's message) stays on its line and cannot drive the terminal.
#include "foundation/Logging.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using kestrin::escapeControls;

namespace {

TEST(EscapeControls, WritesControlCharactersOutAndKeepsTheRest)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("lunch with Sam"), QStringLiteral("lunch with Sam")},
        {QStringLiteral("caf\u00e9 \u65e5\u672c \U0001F600"), QStringLiteral("caf\u00e9 \u65e5\u672c \U0001F600")},
        {QStringLiteral("a\nb\r\tc"), QStringLiteral("a\\nb\\r\\tc")},
        {QStringLiteral("\x1b[31mred\x1b[0m"), QStringLiteral("\\x1b[31mred\\x1b[0m")},
        {QString(QChar(0)) + QStringLiteral("\x07\x7f"), QStringLiteral("\\x00\\x07\\x7f")},
        {QStringLiteral("\u009b2J\u0085"), QStringLiteral("\\u009b2J\\u0085")},
        {QStringLiteral("one\u2028two"), QStringLiteral("one\\u2028two")},
        {QStringLiteral("{\"title\": \"Bob\"}"), QStringLiteral("{\"title\": \"Bob\"}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(escapeControls(c.in), c.out);
    }
}

TEST(PrintLine, PrintsOneLineWhateverTheTextHolds)
{
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    // Empties the buffer first, or output printed earlier would end up in the capture file.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(::dup2(capture.handle(), STDOUT_FILENO), 0);
    kestrin::printLine(QStringLiteral("Sync failed: \x1b]0;owned\x07line\nforged"));
    // Has to come before stdout is restored, or text still in the buffer would go to the real
    // output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    // Opened anew to read from the start, apart from the descriptor that was written through.
    QFile written(capture.fileName());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The one real newline is the last, added by printLine; the one inside the text comes out as a
    // backslash and an n.
    EXPECT_EQ(written.readAll(), QByteArray("Sync failed: \\x1b]0;owned\\x07line\\nforged\n"));
}

} // namespace
