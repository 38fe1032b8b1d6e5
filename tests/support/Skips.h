#pragma once

#include <gtest/gtest.h>

namespace kestrin::test {

// Begins the message of a skip for something this machine lacks and no setup
// can add: a processor feature, an ability of the file system. Such a skip
// stays a visible skip everywhere.
inline constexpr char kUnsupportedHere[] = "not supported on this machine: ";

} // namespace kestrin::test

// A skip for what this machine lacks and no setup can add. Any other skip is
// taken to be for something scripts/install-deps installs (the session bus,
// npm): under CI=true the test main turns it into a failure, so that a broken
// setup cannot pass as a run with a few skips.
#define KESTRIN_SKIP_UNSUPPORTED() GTEST_SKIP() << ::kestrin::test::kUnsupportedHere
