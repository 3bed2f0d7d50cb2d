// Handles: their types, their states, closing in any order, and nothing left behind.
#include <dirent.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "tests/inet/inet_test.h"

namespace tarvik::test {
namespace {

// Exercises the client's handles, where a session is the parent of connections and a connection
// the parent of requests. They are used with the wrong kind, before the send, after a parent was
// closed and with forced failures. The leak checks compare the number of live handles and the
// number of entries in /proc/self/fd. The query tests fetch prepared replies and check how status
// and headers come back as text or as numbers. Errors are taken from GetLastError right after the
// failing call, since a later call may replace them.
std::size_t OpenFileDescriptors() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder)) {
      // Leaves out the entries "." and "..". The descriptor that opendir itself uses is counted in
      // each call alike, so the difference between two counts is not affected. A folder that
      // cannot be opened gives 0.
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(folder);
  }
  return count;
}

using HandleTest = InetTest;

TEST_F(HandleTest, EachCallTakesOnlyItsOwnKindOfHandle) {
  server_.Route("/x", Reply::Ok("x"));
  // Named references, not a structured binding, so the lambdas below may take them.
  RequestTriple triple = OpenRequestTriple(server_.Port(), u"GET", u"/x", INTERNET_OPEN_TYPE_PRECONFIG);
  UniqueInternetHandle& session = triple.session;
  UniqueInternetHandle& connection = triple.connection;
  UniqueInternetHandle& request = triple.request;
  ASSERT_TRUE(session && connection && request);
  char buffer[8];
  DWORD count = 0;
  DWORD size = sizeof count;

  // Each misuse is kept as a callable, so the loop can clear the last error just before running
  // it. The lambdas hold references to the locals above, which outlive them.
  const struct {
    const char* call;
    std::function<bool()> fails;
  } misuses[] = {
      {"connect on a connection",
       [&] { return !InternetConnectW(connection.get(), u"h", 80, u"", u"", INTERNET_SERVICE_HTTP, 0, 0); }},
      {"open a request on a session",
       [&] { return !HttpOpenRequestW(session.get(), u"GET", u"/", nullptr, nullptr, nullptr, 0, 0); }},
      {"send a connection", [&] { return !HttpSendRequestW(connection.get(), nullptr, 0, nullptr, 0); }},
      {"read a session", [&] { return !InternetReadFile(session.get(), buffer, sizeof buffer, &count); }},
      {"query a connection", [&] { return !HttpQueryInfoW(connection.get(), HTTP_QUERY_STATUS_CODE, buffer, &size, nullptr); }},
      {"open a URL on a request", [&] { return !InternetOpenUrlW(request.get(), u"http://127.0.0.1/", nullptr, 0, 0, 0); }},
  };
  for (const auto& misuse : misuses) {
    SetLastError(0);
    EXPECT_TRUE(misuse.fails()) << misuse.call;
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE) << misuse.call;
  }
  // A null handle is reported as invalid, which is a different error from that of a live handle of
  // the wrong kind.
  EXPECT_FALSE(InternetReadFile(nullptr, buffer, sizeof buffer, &count));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetCloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u) << "no misuse may reach the network";
}

TEST_F(HandleTest, ARequestIsReadAndQueriedOnlyAfterItWasSent) {
  // The three handles open although nothing listens on the port, because no connection is made
  // before the send. That leaves a real request in its unsent state for the calls below.
  auto [session, connection, request] = OpenRequestTriple(ClosedPort(), u"GET", u"/", INTERNET_OPEN_TYPE_PRECONFIG);
  char buffer[8];
  DWORD count = 1;
  DWORD status = 0;
  DWORD size = sizeof status;
  EXPECT_FALSE(InternetReadFile(request.get(), buffer, sizeof buffer, &count));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  EXPECT_FALSE(HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);

  // A failed send leaves the request as unsent as before.
  EXPECT_FALSE(HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_FALSE(InternetReadFile(request.get(), buffer, sizeof buffer, &count));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

TEST_F(HandleTest, HandlesCloseInAnyOrderAndWhatIsBelowAClosedOneIsUnusable) {
  // The body is far larger than the 4096 bytes asked for by the first read, so the transfer is
  // still unfinished when the handles are closed.
  server_.Route("/big", Reply::Pattern(4 * 1024 * 1024));
  // The numbers index the handles array below: 0 is the session, 1 the connection and 2 the
  // request. The orders cover parent first, child first, and both ways of leaving the request to
  // outlive one parent.
  const std::vector<std::vector<int>> closingOrders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
  for (const std::vector<int>& order : closingOrders) {
    HINTERNET session = InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnectW(session, u"127.0.0.1", server_.Port(), u"", u"", INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestW(connection, u"GET", u"/big", nullptr, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
    char buffer[4096];
    DWORD count = 0;
    ASSERT_TRUE(InternetReadFile(request, buffer, sizeof buffer, &count));

    HINTERNET handles[] = {session, connection, request};
    // Reads are tried only while the request itself is still open. In the order 0, 1, 2 that
    // happens twice, and in the order 2, 1, 0 not at all.
    bool requestClosed = false;
    for (int which : order) {
      // A handle whose parent is already closed can no longer be used for reading, yet its owner
      // still has to close it, and that close must succeed.
      EXPECT_TRUE(InternetCloseHandle(handles[which]));
      if (which == 2) requestClosed = true;
      if (!requestClosed) {
        // The transfer was cut off with its parent: reading fails, it does not crash.
        EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &count));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      }
    }
    EXPECT_EQ(inet::OpenHandleCount(), 0u);
  }
}

TEST_F(HandleTest, AFailedOpenUrlLeavesNoHandle) {
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  EXPECT_EQ(InternetOpenUrlW(session.get(), Wide("http://127.0.0.1:" + std::to_string(ClosedPort())).c_str(), nullptr,
                             0, 0, 0),
            nullptr);
  EXPECT_EQ(inet::OpenHandleCount(), 1u) << "only the session is left";
}

TEST_F(HandleTest, HundredsOfFetchesLeaveNoFileDescriptorBehind) {
  server_.Route("/ntp.txt", Reply::Ok(PatternPrefix(5000)));
  server_.Route("/cut", Reply::CutBody(PatternPrefix(5000), 100));
  const std::u16string closed = Wide("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
  // The first fetch loads the client's libraries and leaves its connection in the pool, as every
  // later good fetch does; what is counted is what grows after it.
  ASSERT_TRUE(FetchLikeDownload(server_.WideUrl("/ntp.txt")).sent);
  const std::size_t before = OpenFileDescriptors();
  // Rounds with i % 3 == 1 take the cut body, 100 of the 300, and every tenth round adds a refused
  // connection, 30 in all. The cut fetches also count as sent, since their fault shows only in the
  // read.
  for (int i = 0; i < 300; ++i) {
    const FetchResult fetch = FetchLikeDownload(server_.WideUrl(i % 3 == 1 ? "/cut" : "/ntp.txt"));
    ASSERT_TRUE(fetch.sent);
    if (i % 10 == 0) {
      EXPECT_FALSE(FetchLikeDownload(closed).sent);
    }
  }
  EXPECT_EQ(inet::OpenHandleCount(), 0u);
  // The server in this process closes its side on its own threads; give it a moment.
  std::size_t after = OpenFileDescriptors();
  // Waits at most two seconds, 100 times 20 ms, and stops as soon as the count is within the
  // margin. Two spare descriptors are allowed; a leak of one in each fetch would exceed that by
  // hundreds.
  for (int wait = 0; wait < 100 && after > before + 2; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = OpenFileDescriptors();
  }
  EXPECT_LE(after, before + 2);
}

using QueryInfoTest = InetTest;

TEST_F(QueryInfoTest, TellsTheFinalReplysStatusAndHeaders) {
  Reply reply = Reply::Ok("0123456789");
  reply.status = 203;
  // Reply::Ok brings a Content-Type of its own, so the one added here becomes the second
  // occurrence, which the index checks below depend on.
  reply.WithHeader("X-Tag: one").WithHeader("Content-Type: text/second");
  server_.Route("/r", Reply::Redirect(302, "/info"));
  server_.Route("/info", reply);
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/r").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url) << GetLastError();

  // A failed query is returned as text with its error number, such as <failed 12150>, so that
  // failures can be compared in the same way as values.
  auto text = [&](DWORD level, DWORD* index = nullptr) -> std::u16string {
    WCHAR buffer[512];
    DWORD size = sizeof buffer;
    if (!HttpQueryInfoW(url.get(), level, buffer, &size, index)) return u"<failed " + Wide(std::to_string(GetLastError())) + u">";
    // For the status text "203" the size is 6: three characters of two bytes each.
    EXPECT_EQ(size, std::u16string_view(buffer).size() * sizeof(WCHAR)) << "the length is in bytes, without the NUL";
    return buffer;
  };
  EXPECT_EQ(StatusOf(url.get()), 203u);
  EXPECT_EQ(text(HTTP_QUERY_STATUS_CODE), u"203");
  EXPECT_EQ(text(HTTP_QUERY_STATUS_TEXT), u"Non-Authoritative Information");
  EXPECT_EQ(text(HTTP_QUERY_VERSION), u"HTTP/1.1");
  EXPECT_EQ(text(HTTP_QUERY_LOCATION), u"<failed 12150>") << "the redirect's headers are not the reply's";

  // The index goes in as the occurrence wanted, counted from 0, and comes back as the next one to
  // ask for. Here 0 finds the first Content-Type and becomes 1, 1 finds the second and becomes 2,
  // and 2 finds nothing.
  DWORD index = 0;
  EXPECT_EQ(text(HTTP_QUERY_CONTENT_TYPE, &index), u"application/octet-stream");
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(text(HTTP_QUERY_CONTENT_TYPE, &index), u"text/second");
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(text(HTTP_QUERY_CONTENT_TYPE, &index), u"<failed 12150>");

  const std::u16string raw = text(HTTP_QUERY_RAW_HEADERS_CRLF);
  EXPECT_TRUE(raw.starts_with(u"HTTP/1.1 203 Non-Authoritative Information\r\n")) << std::string(raw.begin(), raw.end());
  EXPECT_TRUE(raw.ends_with(u"Content-Length: 10\r\n\r\n")) << std::string(raw.begin(), raw.end());

  DWORD length = 0;
  DWORD size = sizeof length;
  ASSERT_TRUE(HttpQueryInfoW(url.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr));
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(size, sizeof length);
  EXPECT_EQ(ReadToEnd(url.get()).body, "0123456789") << "asking leaves the body unread";
}

TEST_F(QueryInfoTest, SaysHowMuchRoomItNeedsAndWritesNothingElse) {
  server_.Route("/x", Reply::Status(404));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/x").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url);

  // Two bytes are offered where a number needs the four of a DWORD. The call must fail, report the
  // size it needs and leave the pattern in place.
  WORD small = 0x5A5A;
  DWORD size = sizeof small;
  EXPECT_FALSE(HttpQueryInfoW(url.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &small, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, sizeof(DWORD));
  EXPECT_EQ(small, 0x5A5A);

  // One character longer than the size passed in, so a write just beyond the stated room would be
  // noticed as well as one inside it.
  WCHAR text[9];
  std::fill(std::begin(text), std::end(text), u'#');
  size = 8 * sizeof(WCHAR);  // "Not Found" needs 10 characters with its NUL
  EXPECT_FALSE(HttpQueryInfoW(url.get(), HTTP_QUERY_STATUS_TEXT, text, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 10 * sizeof(WCHAR));
  EXPECT_TRUE(std::all_of(std::begin(text), std::end(text), [](WCHAR c) { return c == u'#'; }));

  DWORD number = 0;
  size = sizeof number;
  // The item exists but its text cannot be turned into a number, so the query is refused as
  // invalid and not as lacking room.
  EXPECT_FALSE(HttpQueryInfoW(url.get(), HTTP_QUERY_STATUS_TEXT | HTTP_QUERY_FLAG_NUMBER, &number, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_QUERY_REQUEST) << "\"Not Found\" is no number";
  EXPECT_FALSE(HttpQueryInfoW(url.get(), 0xFFFF, text, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_QUERY_REQUEST);
}

// The test seam: each call fails with the chosen error and opens nothing, the others work,
// and clearing it gives the call back.
TEST_F(HandleTest, ACallMadeToFailFailsWithTheChosenErrorAlone) {
  using inet::FailingCall;
  // The opening calls are wrapped so that the same arguments are used while a call is made to fail
  // and after it works again.
  const auto openSession = [] { return InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0); };
  const auto connect = [&](HINTERNET session) {
    return InternetConnectW(session, u"127.0.0.1", server_.Port(), u"", u"", INTERNET_SERVICE_HTTP, 0, 0);
  };
  const auto openRequest = [](HINTERNET connection) {
    return HttpOpenRequestW(connection, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0);
  };

  // Each call gets a different error, so a check cannot pass on the setting of another call.
  // Passing 0 later gives the call back.
  inet::FailCallForTesting(FailingCall::kInternetOpen, 12001);
  SetLastError(0);
  EXPECT_EQ(openSession(), nullptr);
  EXPECT_EQ(GetLastError(), 12001u);
  EXPECT_EQ(inet::OpenHandleCount(), 0u);
  inet::FailCallForTesting(FailingCall::kInternetOpen, 0);

  UniqueInternetHandle session(openSession());
  ASSERT_TRUE(session);
  inet::FailCallForTesting(FailingCall::kInternetConnect, 12002);
  EXPECT_EQ(connect(session.get()), nullptr);
  EXPECT_EQ(GetLastError(), 12002u);
  // Only the session is counted: the failed connect added nothing. The expected count grows from 0
  // to 1 to 2 as each step before the failing one succeeds.
  EXPECT_EQ(inet::OpenHandleCount(), 1u);
  inet::FailCallForTesting(FailingCall::kInternetConnect, 0);

  UniqueInternetHandle connection(connect(session.get()));
  ASSERT_TRUE(connection);
  inet::FailCallForTesting(FailingCall::kHttpOpenRequest, 12003);
  EXPECT_EQ(openRequest(connection.get()), nullptr);
  EXPECT_EQ(GetLastError(), 12003u);
  EXPECT_EQ(inet::OpenHandleCount(), 2u);
  // Does for the last call what passing 0 did for the two before it; the request opened next must
  // succeed.
  inet::ClearFailingCallsForTesting();
  UniqueInternetHandle request(openRequest(connection.get()));
  EXPECT_TRUE(request);
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u);
}

// Closes are recorded in the order the caller made them, whatever that order is.
TEST_F(HandleTest, ClosesAreRecordedInTheOrderTheyAreMade) {
  using inet::HandleType;
  HINTERNET session = InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  // Opening these handles sends nothing, so port 80 needs no server behind it.
  HINTERNET connection = InternetConnectW(session, u"127.0.0.1", 80, u"", u"", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestW(connection, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(session && connection && request);
  // Empties the record, so that it holds only the three closes below.
  inet::ForgetClosedHandlesForTesting();
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_TRUE(InternetCloseHandle(request));
  EXPECT_TRUE(InternetCloseHandle(connection));
  // The session is closed while both handles below it are open, yet it adds just its own entry.
  // Each of the others appears when the caller closes it, and not a second time through its
  // parent.
  EXPECT_EQ(inet::ClosedHandlesForTesting(),
            (std::vector<HandleType>{HandleType::kSession, HandleType::kRequest, HandleType::kConnection}));
  inet::ForgetClosedHandlesForTesting();
  EXPECT_TRUE(inet::ClosedHandlesForTesting().empty());
}

// A number is read as the handheld reads one: blanks around it, ten digits at most, no sign.
TEST_F(QueryInfoTest, ReadsANumberOnlyFromDigitsThatFit) {
  struct NumberCase {
    const char* value;
    bool read;
    DWORD number;
  };
  // Length and value are limited separately. 0000000042 has ten digits and is read as 42, while
  // 00000000042 has eleven and is refused although its value would fit. 4294967295 is the largest
  // DWORD; 4294967296 also has ten digits but overflows. The number in a refused row is not
  // compared.
  const NumberCase cases[] = {
      {"42", true, 42},          {" 7\t", true, 7},           {"0000000042", true, 42},
      {"4294967295", true, 4294967295u}, {"00000000042", false, 0}, {"4294967296", false, 0},
      {"+1", false, 0},          {"-1", false, 0},            {"1 2", false, 0},
      {"12x", false, 0},         {" ", false, 0},
  };
  int path = 0;
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case gets its own route, so no reply is shared between cases.
    const std::string route = "/n" + std::to_string(path++);
    // The reply's own Content-Type comes first; the case's is the second occurrence.
    server_.Route(route, Reply::Ok("x").WithHeader(std::string("Content-Type:") + c.value));
    UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl(route).c_str(), nullptr, 0, 0, 0));
    ASSERT_TRUE(url) << GetLastError();
    // A value that no row expects, so a call that reported success without writing a number would
    // be caught.
    DWORD number = 0xDEADBEEF;
    DWORD size = sizeof number;
    // Counted from 0, so 1 skips the reply's own header.
    DWORD index = 1;
    const BOOL read = HttpQueryInfoW(url.get(), HTTP_QUERY_CONTENT_TYPE | HTTP_QUERY_FLAG_NUMBER, &number, &size, &index);
    EXPECT_EQ(read != FALSE, c.read);
    if (c.read) {
      EXPECT_EQ(number, c.number);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_INVALID_QUERY_REQUEST));
    }
  }
}

// A connection's server name is held to the same rule as a URL's host.
TEST_F(InetTest, AConnectionTakesOnlyAUsableHostName) {
  struct HostCase {
    const char16_t* server;
    bool opens;
  };
  // Only the form of the name is judged here. The name under .invalid opens because nothing is
  // resolved yet; resolving belongs to the send. Refused are the empty name, blanks and tabs,
  // characters that would end or split the host part of a URL such as / ? # and @, and brackets
  // that do not enclose an address.
  const HostCase cases[] = {
      {u"127.0.0.1", true}, {u"[::1]", true}, {u"h\u00e9te.invalid", true}, {u"", false},   {u"a b", false},
      {u"a/b", false},      {u"a?b", false},  {u"a#b", false},              {u"a@b", false}, {u"a\\b", false},
      {u"a<b", false},      {u"a|b", false},  {u"a^b", false},              {u"[]", false},  {u"a]", false},
      {u"a\tb", false},
  };
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  ASSERT_TRUE(session);
  for (const HostCase& c : cases) {
    SCOPED_TRACE(std::string(c.server, c.server + std::char_traits<char16_t>::length(c.server)));
    SetLastError(0);
    // Held only for one round, so an accepted connection is closed before the next name is tried.
    UniqueInternetHandle connection(
        InternetConnectW(session.get(), c.server, 80, u"", u"", INTERNET_SERVICE_HTTP, 0, 0));
    EXPECT_EQ(static_cast<bool>(connection), c.opens);
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
    }
  }
}

}  // namespace
}  // namespace tarvik::test
