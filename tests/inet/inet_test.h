// Shared pieces of the HTTP client's tests: a typical call sequence and a fixture that
// checks no handle outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/inet_testing.h"
#include "platform/inet/internet.h"
#include "platform/inet/unique_internet_handle.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_environment.h"

namespace tarvik::test {

using inet::UniqueInternetHandle;

// The session, the connection to 127.0.0.1 and the request below it that many tests open;
// declared in that order, so that the request closes first and the session last.
struct RequestTriple {
  UniqueInternetHandle session;
  UniqueInternetHandle connection;
  UniqueInternetHandle request;
};

// Opens a session of accessType, a connection to 127.0.0.1 at port and a request with verb
// and path, no accept types and no flags. A handle that does not open stays empty.
RequestTriple OpenRequestTriple(INTERNET_PORT port, const char16_t* verb, const char16_t* path,
                                DWORD accessType = INTERNET_OPEN_TYPE_DIRECT);

// What reading a reply body gave.
struct BodyRead {
  std::string body;
  std::vector<DWORD> readSizes;  // the count of every successful read, the final 0 included
  bool failed = false;
  DWORD error = 0;  // the last-error code of the failed read
};

// Reads until the end of the body or a failure, asking for blockSize bytes each time.
BodyRead ReadToEnd(HINTERNET handle, DWORD blockSize = 4096);

// What Tarvik's file fetch sees of one URL.
struct FetchResult {
  bool sent = false;
  DWORD sendError = 0;  // the last-error code when the send failed
  DWORD status = 0;
  BodyRead read;
};

// Runs a typical call sequence against the client: split the URL, open a session, connect,
// open a GET request, send it with an extra header, read 4096 bytes at a time. It exercises
// the client only; the file fetch itself is tested in tests/app/download_test.cpp.
FetchResult FetchLikeDownload(const std::u16string& url);

// The status code of a sent request, or 0 when it cannot be told.
DWORD StatusOf(HINTERNET request);

// Every test starts with no handle open and must end the same way.
class InetTest : public ::testing::Test {
 protected:
  void TearDown() override;

  LoopbackServer server_;
};

}  // namespace tarvik::test
