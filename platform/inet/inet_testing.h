// Hooks for the tests of the HTTP client and of its callers: the time-outs, the handles
// that are open and the order they close in, and calls made to fail on purpose. Nothing
// the program ships reaches these; the dialog and the download code never include this.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/inet/internet.h"

namespace tarvik::inet {

// The time allowed to connect, and how long a transfer may receive nothing.
struct Timeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds idle;

  friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

// What the next transfer will use, and what the last one that started used.
Timeouts CurrentTimeouts();
Timeouts LastTransferTimeouts();

void SetTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds idle);
void ResetTimeoutsForTesting();

// A certificate in PEM form that the next transfers trust instead of the system's
// authorities, so that a test's own TLS server on 127.0.0.1 can be reached; "" goes back.
void TrustCertificateForTesting(std::string pem);

// How many handles are open in the process.
std::size_t OpenHandleCount();

// The flags that the latest HttpOpenRequestW or InternetOpenUrlW was given, as several of
// them change nothing on the wire.
DWORD LastRequestFlagsForTesting();

enum class HandleType { kSession, kConnection, kRequest };

// The handles that InternetCloseHandle closed since the last forget, in order.
std::vector<HandleType> ClosedHandlesForTesting();
void ForgetClosedHandlesForTesting();

// The calls that can be made to fail: each then fails with the given error, without doing
// anything, until the failure is cleared (error 0 clears one; Clear clears them all).
enum class FailingCall { kInternetOpen, kInternetConnect, kHttpOpenRequest };
void FailCallForTesting(FailingCall call, DWORD error);
void ClearFailingCallsForTesting();

}  // namespace tarvik::inet
