#pragma once

namespace kestrin {

// Set once Kestrin has begun to quit. Quitting waits for the work on the
// shared threads, so long work there (a pass over every calendar file) asks
// between its steps and gives up rather than holding the exit.
void beginQuitting();
bool isQuitting();

// A test that quits and goes on in the same process takes it back.
void stopQuittingForTests();

} // namespace kestrin
