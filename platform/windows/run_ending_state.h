// The end request as run_ending.cpp keeps it. Only that file writes it while the program
// runs; the tests' support library clears it so that one process can test several runs.
#pragma once

#include <signal.h>

#include <atomic>

namespace tarvik::end_state {

extern std::atomic<bool> endRequested;
extern std::atomic<int> endSignal;
// Written by the signal handler only: the signal seen.
extern volatile sig_atomic_t caughtSignal;

}  // namespace tarvik::end_state
