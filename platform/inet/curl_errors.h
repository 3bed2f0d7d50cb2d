// How a libcurl result becomes one of the client's error numbers.
#pragma once

#include <curl/curl.h>

#include "platform/windows/types.h"

namespace tarvik::inet {

// What is known about a transfer when libcurl ends it.
struct TransferFacts {
  long osError = 0;       // errno saved by libcurl, 0 when it saved none
  long verifyResult = 0;  // OpenSSL's certificate verification result
};

DWORD ErrorForCurlCode(CURLcode code, const TransferFacts& facts);

// For a libcurl call that fails for reasons of its own (memory, a bad option).
DWORD ErrorForCurlSetup(CURLcode code);
DWORD ErrorForCurlMulti(CURLMcode code);

}  // namespace tarvik::inet
