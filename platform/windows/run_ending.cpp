#include "platform/windows/run_ending.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/windows/run_ending_state.h"

namespace tarvik {

namespace end_state {

std::atomic<bool> endRequested{false};
std::atomic<int> endSignal{0};
volatile sig_atomic_t caughtSignal = 0;

}  // namespace end_state

namespace {

using end_state::caughtSignal;
using end_state::endRequested;
using end_state::endSignal;

WaitObserver* waitObserver = nullptr;
bool signalsInstalled = false;

void OnEndingSignal(int signal) {
  if (caughtSignal == 0) caughtSignal = signal;
}

// Turns a signal that the handler recorded into the end request.
void ConsumeEndingSignal() {
  if (caughtSignal != 0) RequestEnd(caughtSignal);
}

}  // namespace

void SetWaitObserver(WaitObserver* observer) { waitObserver = observer; }

WaitObserver* CurrentWaitObserver() { return waitObserver; }

bool WaitsInSlices() { return waitObserver != nullptr || signalsInstalled; }

bool KeepWaiting() {
  ConsumeEndingSignal();
  if (waitObserver && !EndRequested()) waitObserver->WhileWaiting();
  ConsumeEndingSignal();
  return !EndRequested();
}

void RequestEnd(int signal) {
  bool expected = false;
  if (endRequested.compare_exchange_strong(expected, true)) endSignal = signal;
}

bool EndRequested() {
  // A program without a main loop learns of a signal here.
  ConsumeEndingSignal();
  return endRequested.load();
}

int EndSignal() { return endSignal.load(); }

bool ForgetRunEnd() {
  ConsumeEndingSignal();
  if (endSignal.load() != 0) return false;
  endRequested = false;
  return true;
}

bool InstallEndingSignals() {
  if (signalsInstalled) return true;
  struct sigaction action {};
  action.sa_handler = &OnEndingSignal;
  sigemptyset(&action.sa_mask);
  // Calls that a signal interrupts go on; the waits notice the request within a slice.
  action.sa_flags = SA_RESTART;
  for (const int signal : kEndingSignals) {
    if (sigaction(signal, &action, nullptr) != 0) return false;
  }
  signalsInstalled = true;
  return true;
}

void FinishAsSignalled() {
  ConsumeEndingSignal();
  const int signal = EndSignal();
  if (signal == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  // A signal whose default is not to end the process cannot get here among the three.
  _exit(128 + signal);
}

}  // namespace tarvik
