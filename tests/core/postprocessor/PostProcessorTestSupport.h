/*
 * Gives the date tests one way to write, print and compare optional text, plus a fixture with a
 * fixed clock. Both sides of a comparison pass through show(), so a failure prints readable
 * values.
 */
#pragma once

#include "core/postprocessor/PostProcessor.h"
#include "support/TestEnvironment.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using Opt = std::optional<QString>;

inline Opt opt(const char* text)
{
    return text ? Opt(QString::fromUtf8(text)) : std::nullopt;
}

inline std::string show(const Opt& text)
{
    // The quotes keep a present empty text, "", distinct from an absent one.
    return text ? "\"" + text->toStdString() + "\"" : std::string("<absent>");
}

#define EXPECT_OPT_EQ(actual, expected, context)                                                          \
    EXPECT_EQ(show(actual), show(expected)) << "for " << (context)

// Pins the clock and zone; every day and moment in these tests is local to New York.
class PostProcessorTest : public ::testing::Test {
protected:
    kestrin::test::FixedClock clock{QStringLiteral("2026-03-11T12:00:00")};

    static QDateTime at(const char* localDateTime)
    {
        return kestrin::test::FixedClock::local(QString::fromLatin1(localDateTime));
    }
};
