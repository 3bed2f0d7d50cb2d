// What a test of the client or of its callers may change or watch in the client: the
// time-outs, the closes and their order, the flags a request was given, calls made to
// fail on purpose and a certificate to trust. The shipped programs install no hooks, and
// then the client behaves as it always does; only the tests' support library fills them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/inet/internet.h"

namespace tarvik::inet {

// The time allowed to connect, and how long a transfer may receive nothing.
struct Timeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds idle;

  friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

// What a transfer uses when no hooks say otherwise.
inline constexpr Timeouts kDefaultTimeouts{std::chrono::milliseconds(60'000), std::chrono::milliseconds(30'000)};

enum class HandleType { kSession, kConnection, kRequest };

// The calls that a test can make fail before they do anything.
enum class FailingCall { kInternetOpen, kInternetConnect, kHttpOpenRequest };

// Called from whichever thread uses the client, so an implementation guards its state.
class ClientHooks {
 public:
  virtual ~ClientHooks() = default;

  // The error the call is to fail with at once, or 0 to let it run.
  virtual DWORD FailureFor(FailingCall call) = 0;
  // The time-outs for a transfer that starts now, given the client's own.
  virtual Timeouts TimeoutsFor(Timeouts defaults) = 0;
  virtual void TransferStarted(Timeouts used) = 0;
  // A certificate in PEM form to trust instead of the system's authorities, or "".
  virtual std::string TrustedCertificate() = 0;
  virtual void RequestOpened(DWORD flags) = 0;
  virtual void HandleClosed(HandleType kind) = 0;
};

// Null, the default, removes them. The caller keeps the hooks alive while installed.
void InstallClientHooks(ClientHooks* hooks);
ClientHooks* InstalledClientHooks();

// How many handles are open in the process.
std::size_t OpenHandleCount();

}  // namespace tarvik::inet
