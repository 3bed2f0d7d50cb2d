#include "tests/support/inet_testing.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

namespace tarvik::inet {
namespace {

// Guarded, as a test's server threads may open handles too.
class TestClientHooks final : public ClientHooks {
 public:
  DWORD FailureFor(FailingCall call) override {
    const std::lock_guard lock(mutex_);
    return failures_[static_cast<std::size_t>(call)];
  }

  Timeouts TimeoutsFor(Timeouts defaults) override {
    const std::lock_guard lock(mutex_);
    return timeouts_.value_or(defaults);
  }

  void TransferStarted(Timeouts used) override {
    const std::lock_guard lock(mutex_);
    lastTransfer_ = used;
  }

  std::string TrustedCertificate() override {
    const std::lock_guard lock(mutex_);
    return certificate_;
  }

  void RequestOpened(DWORD flags) override {
    const std::lock_guard lock(mutex_);
    lastFlags_ = flags;
  }

  void HandleClosed(HandleType kind) override {
    // Only the latest closes are kept, so that a long test does not grow.
    constexpr std::size_t kKept = 64;
    const std::lock_guard lock(mutex_);
    if (closed_.size() >= kKept) closed_.erase(closed_.begin());
    closed_.push_back(kind);
  }

  std::mutex mutex_;
  std::array<DWORD, 3> failures_{};
  std::optional<Timeouts> timeouts_;
  Timeouts lastTransfer_{};
  std::string certificate_;
  DWORD lastFlags_ = 0;
  std::vector<HandleType> closed_;
};

TestClientHooks& Hooks() {
  // Never destroyed, so that a handle closed while the process ends still finds them.
  static TestClientHooks* const hooks = new TestClientHooks;
  return *hooks;
}

// Installs the hooks before main, so that the first handle of a test already reports.
const bool kInstalled = [] {
  InstallClientHooks(&Hooks());
  return true;
}();

}  // namespace

Timeouts CurrentTimeouts() { return Hooks().TimeoutsFor(kDefaultTimeouts); }

Timeouts LastTransferTimeouts() {
  const std::lock_guard lock(Hooks().mutex_);
  return Hooks().lastTransfer_;
}

void SetTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds idle) {
  const std::lock_guard lock(Hooks().mutex_);
  Hooks().timeouts_ = Timeouts{connect, idle};
}

void ResetTimeoutsForTesting() {
  const std::lock_guard lock(Hooks().mutex_);
  Hooks().timeouts_.reset();
}

void TrustCertificateForTesting(std::string pem) {
  const std::lock_guard lock(Hooks().mutex_);
  Hooks().certificate_ = std::move(pem);
}

DWORD LastRequestFlagsForTesting() {
  const std::lock_guard lock(Hooks().mutex_);
  return Hooks().lastFlags_;
}

std::vector<HandleType> ClosedHandlesForTesting() {
  const std::lock_guard lock(Hooks().mutex_);
  return Hooks().closed_;
}

void ForgetClosedHandlesForTesting() {
  const std::lock_guard lock(Hooks().mutex_);
  Hooks().closed_.clear();
}

void FailCallForTesting(FailingCall call, DWORD error) {
  const std::lock_guard lock(Hooks().mutex_);
  Hooks().failures_[static_cast<std::size_t>(call)] = error;
}

void ClearFailingCallsForTesting() {
  const std::lock_guard lock(Hooks().mutex_);
  Hooks().failures_.fill(0);
}

}  // namespace tarvik::inet
