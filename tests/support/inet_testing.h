// The client's hooks as the tests use them: time-outs of a test's own, a certificate for the
// tests' TLS server, the closes and request flags the client saw, and calls made to fail.
// Linking this file installs the hooks before main runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/inet/client_hooks.h"

namespace tarvik::inet {

// What the next transfer will use, and what the last one that started used.
Timeouts CurrentTimeouts();
Timeouts LastTransferTimeouts();

void SetTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds idle);
void ResetTimeoutsForTesting();

// A certificate in PEM form that the next transfers trust instead of the system's
// authorities, so that a test's own TLS server on 127.0.0.1 can be reached; "" goes back.
void TrustCertificateForTesting(std::string pem);

// The flags that the latest HttpOpenRequestW or InternetOpenUrlW was given, as several of
// them change nothing on the wire.
DWORD LastRequestFlagsForTesting();

// The handles that InternetCloseHandle closed since the last forget, in order.
std::vector<HandleType> ClosedHandlesForTesting();
void ForgetClosedHandlesForTesting();

// Each call then fails with the given error, without doing anything, until the failure is
// cleared (error 0 clears one; Clear clears them all).
void FailCallForTesting(FailingCall call, DWORD error);
void ClearFailingCallsForTesting();

}  // namespace tarvik::inet
