// What a program's waits and its end share across the layers: the hook that
// lets the screen draw while the HTTP client waits for the network, and the
// request to end the run that a window-manager close or a signal makes.
//
// The HTTP client calls KeepWaiting between slices of its waits; the screen
// installs the observer. Code above the platform never sees either: a run that
// is to end sees its calls fail as cancelled and unwinds as after any failure.
#pragma once

#include <array>
#include <chrono>
#include <csignal>

namespace tarvik {

// The longest slice of a wait between two calls of the observer. It is the
// pace at which the screen draws while a handler runs.
inline constexpr std::chrono::milliseconds kWaitSlice{30};

class WaitObserver {
 public:
  virtual ~WaitObserver() = default;
  // Called between slices of a wait: the screen draws, answers the window
  // manager and reads the user's input here.
  virtual void WhileWaiting() = 0;
};

// The observer in use, or null when nothing is to happen while waiting.
void SetWaitObserver(WaitObserver* observer);
WaitObserver* CurrentWaitObserver();

// Whether a wait is to be cut into slices of kWaitSlice: when an observer is
// installed or the ending signals are, so that neither waits on a long poll.
bool WaitsInSlices();

// Lets the observer run once; false when the run is to end, so the wait gives up.
bool KeepWaiting();

// The run is to end: the wait in flight and every later send and read of the HTTP
// client fail as cancelled, message boxes are not shown. `signal` is the
// signal that asked, 0 for a close by the user. The first request is kept.
void RequestEnd(int signal);
// Also turns an ending signal that has arrived into the request.
bool EndRequested();
// The signal that asked for the end, 0 for none or a close.
int EndSignal();

// For a program that starts another run once one has ended: forgets an end
// that no signal asked for, so the next run's calls go through; false, with the
// request kept, when a signal asked, since then the process is to end.
bool ForgetRunEnd();

// The signals that end a run as a close does: the session's, the terminal's
// and the one an init system sends.
inline constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGINT};

// For a program without a main loop: sets handlers for the ending signals that
// only record the signal, which the next KeepWaiting or EndRequested turns
// into the end request. Returns false when they could not be set. Call it
// once, early. A program with a main loop lets the loop watch the signals and
// calls RequestEnd itself.
bool InstallEndingSignals();

// For the end of main: when a signal asked for the end, gives the signal its
// default disposition and raises it again, so the parent sees the process
// killed by it; returns only when no signal asked.
void FinishAsSignalled();

}  // namespace tarvik
