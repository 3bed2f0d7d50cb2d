/*
 * Drives the HTTP client through its WinINet calls and gathers what each step gave into plain
 * structs that tests compare. FetchLikeDownload runs the whole sequence and passes its request to
 * StatusOf and ReadToEnd, which also work on a handle that a test opened itself.
 */
#include "tests/inet/inet_test.h"

namespace tarvik::test {

BodyRead ReadToEnd(HINTERNET handle, DWORD blockSize) {
  BodyRead result;
  std::vector<char> buffer(blockSize);
  while (true) {
    // Starts nonzero, so a successful read that left count unset cannot pass for the end of the
    // body.
    DWORD count = 0xDEADBEEF;
    if (!InternetReadFile(handle, buffer.data(), blockSize, &count)) {
      // Blocks read before the failure stay in body.
      result.failed = true;
      result.error = GetLastError();
      return result;
    }
    result.readSizes.push_back(count);
    if (count == 0) return result;
    result.body.append(buffer.data(), count);
  }
}

RequestTriple OpenRequestTriple(INTERNET_PORT port, const char16_t* verb, const char16_t* path, DWORD accessType) {
  RequestTriple opened;
  opened.session.reset(InternetOpenW(u"WceHttp", accessType, nullptr, nullptr, 0));
  opened.connection.reset(
      InternetConnectW(opened.session.get(), u"127.0.0.1", port, u"", u"", INTERNET_SERVICE_HTTP, 0, 0));
  opened.request.reset(HttpOpenRequestW(opened.connection.get(), verb, path, nullptr, nullptr, nullptr, 0, 0));
  return opened;
}

DWORD StatusOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) return 0;
  return status;
}

FetchResult FetchLikeDownload(const std::u16string& url) {
  FetchResult result;
  WCHAR host[1024];
  WCHAR path[1024];
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  // Lengths go in as buffer capacities, in characters.
  parts.dwHostNameLength = 1024;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1024;
  EXPECT_TRUE(InternetCrackUrlW(url.c_str(), 0, 0, &parts)) << "error " << GetLastError();

  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  EXPECT_TRUE(session);
  UniqueInternetHandle connection(InternetConnectW(session.get(), host, parts.nPort, u"", u"", INTERNET_SERVICE_HTTP, 0, 0));
  EXPECT_TRUE(connection) << "error " << GetLastError();
  LPCWSTR acceptTypes[] = {u"text/*", nullptr};
  UniqueInternetHandle request(HttpOpenRequestW(connection.get(), u"GET", path, nullptr, nullptr, acceptTypes,
                                        INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                                            INTERNET_FLAG_PRAGMA_NOCACHE,
                                        0));
  EXPECT_TRUE(request) << "error " << GetLastError();
  // EXPECT_TRUE does not stop the function; without a request, the result goes back with sent
  // false and sendError still 0.
  if (!request) return result;

  // 22 counts the header's characters, the final \r\n included but not the terminator.
  result.sent = HttpSendRequestW(request.get(), u"Content-Type: text/*\r\n", 22, nullptr, 0);
  if (!result.sent) {
    result.sendError = GetLastError();
    return result;
  }
  result.status = StatusOf(request.get());
  result.read = ReadToEnd(request.get());
  return result;
}

void InetTest::TearDown() {
  // A test's shortened time-outs, such as 300 ms, would otherwise carry over into the next test.
  inet::ResetTimeoutsForTesting();
  inet::ClearFailingCallsForTesting();
  // Handles local to the test body are closed by now, while one held in a fixture member would
  // still count.
  EXPECT_EQ(inet::OpenHandleCount(), 0u) << "a handle outlived the test";
}

}  // namespace tarvik::test
