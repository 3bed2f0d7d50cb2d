// Failures, each with the error number the user will see and at the step where it shows.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/inet/inet_test.h"

namespace tarvik::test {
namespace {

using std::chrono::milliseconds;

// Runs fetches that must go wrong and checks both the error number and the step that reports it. A
// table drives the fault cases: each reply is put on /file, the download's call sequence fetches
// it, and the error is looked for either in the send or in the later read of the body. The
// remaining tests cover connections that cannot be made, redirect chains up to their limit, and
// texts that are no usable URL. Where a failure has to come before any traffic, the test also
// checks that the server accepted no connection.
enum class FailsAt { kSend, kRead };

// One row of the table. The name becomes the test's suffix, so it has to be unique and made of
// letters, digits or underscores. A lost connection can surface as aborted or as reset, which is
// why some rows list two errors.
struct FailureCase {
  const char* name;
  Reply reply;
  FailsAt failsAt;
  std::vector<DWORD> errors;  // any one of these
};

class FailureTest : public InetTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsItsErrorAtItsStep) {
  const FailureCase& failure = GetParam();
  // Only a stall waits for the short idle time-out. On a loaded machine the server's thread
  // may send any other reply later than 300 ms, and that must not pass for a time-out.
  if (failure.reply.fault == Reply::Fault::kStallBeforeHeaders || failure.reply.fault == Reply::Fault::kStallInBody) {
    inet::SetTimeoutsForTesting(std::chrono::seconds(5), milliseconds(300));
  }
  server_.Route("/file", failure.reply);
  // Every redirect below lands in a loop or leaves http; these two serve the chains.
  server_.Route("/loop", Reply::Redirect(302, "/loop"));
  // Without a leading slash the target is resolved against the request's own path, so
  // /self-relative leads back to itself and the chain never reaches a body.
  server_.Route("/self-relative", Reply::Redirect(301, "self-relative"));

  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/file"));
  if (failure.failsAt == FailsAt::kSend) {
    ASSERT_FALSE(fetch.sent);
    EXPECT_THAT(failure.errors, ::testing::Contains(fetch.sendError));
  } else {
    // For a read fault the headers arrive whole, so the send has to succeed and the error may show
    // only while the body is read. A cut body must end in a failed read, not in an early end of
    // file, or the caller would keep a partial file as complete.
    ASSERT_TRUE(fetch.sent) << fetch.sendError;
    ASSERT_TRUE(fetch.read.failed) << "a broken body passed for a whole one";
    EXPECT_THAT(failure.errors, ::testing::Contains(fetch.read.error));
  }
}

// The cut at 3000 comes before the 5000 bytes of the body are out, so the closing zero-length
// chunk is missing. A chunked reply carries no Content-Length, which leaves that chunk as the only
// sign of a whole body.
Reply ChunkedCut() {
  Reply reply = Reply::Chunked(PatternPrefix(5000), 1000);
  reply.fault = Reply::Fault::kCutBody;
  reply.faultAfter = 3000;
  return reply;
}

// Redirects are followed within the send, so their failures are kSend rows. A target that leaves
// http, such as file or ftp, counts as a failed redirect, while an http target whose name cannot
// be resolved keeps the name error. In the cut rows the reply promises more than it delivers, for
// example 10000 bytes with the cut after 6000.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailureTest,
    ::testing::Values(
        FailureCase{"CloseBeforeHeaders", Reply::CloseBeforeHeaders(), FailsAt::kSend,
                    {ERROR_INTERNET_CONNECTION_ABORTED, ERROR_INTERNET_CONNECTION_RESET}},
        FailureCase{"StallBeforeHeaders", Reply::StallBeforeHeaders(), FailsAt::kSend, {ERROR_INTERNET_TIMEOUT}},
        FailureCase{"StallInBody", Reply::StallInBody(PatternPrefix(10000), 6000), FailsAt::kRead, {ERROR_INTERNET_TIMEOUT}},
        FailureCase{"BodyShorterThanItsLength", Reply::CutBody(PatternPrefix(10000), 6000), FailsAt::kRead,
                    {ERROR_INTERNET_CONNECTION_ABORTED, ERROR_INTERNET_CONNECTION_RESET}},
        FailureCase{"NoBodyAtAllForItsLength", Reply::CutBody(PatternPrefix(100), 0), FailsAt::kRead,
                    {ERROR_INTERNET_CONNECTION_ABORTED, ERROR_INTERNET_CONNECTION_RESET}},
        FailureCase{"ResetInBody", Reply::ResetInBody(PatternPrefix(10000), 6000), FailsAt::kRead,
                    {ERROR_INTERNET_CONNECTION_RESET}},
        FailureCase{"BrokenChunkSize", Reply::BrokenChunked(PatternPrefix(3000)), FailsAt::kRead,
                    {ERROR_HTTP_INVALID_SERVER_RESPONSE}},
        FailureCase{"ChunkedWithoutItsLastChunk", ChunkedCut(), FailsAt::kRead,
                    {ERROR_INTERNET_CONNECTION_ABORTED, ERROR_INTERNET_CONNECTION_RESET}},
        FailureCase{"HeaderOfOneMebibyte", Reply::HugeHeader(1024 * 1024), FailsAt::kSend,
                    {ERROR_HTTP_INVALID_SERVER_RESPONSE}},
        FailureCase{"RedirectLoop", Reply::Redirect(302, "/loop"), FailsAt::kSend, {ERROR_HTTP_REDIRECT_FAILED}},
        FailureCase{"RedirectToItselfRelative", Reply::Redirect(301, "/self-relative"), FailsAt::kSend,
                    {ERROR_HTTP_REDIRECT_FAILED}},
        FailureCase{"RedirectToAFile", Reply::Redirect(302, "file:///etc/passwd"), FailsAt::kSend,
                    {ERROR_HTTP_REDIRECT_FAILED}},
        FailureCase{"RedirectToAnotherScheme", Reply::Redirect(307, "ftp://127.0.0.1/pub"), FailsAt::kSend,
                    {ERROR_HTTP_REDIRECT_FAILED}},
        FailureCase{"RedirectToAnUnresolvedName", Reply::Redirect(302, "http://gone.invalid/file"), FailsAt::kSend,
                    {ERROR_INTERNET_NAME_NOT_RESOLVED}},
        FailureCase{"NotHttpAtAll", Reply::Raw("SSH-2.0-OpenSSH_9.2\r\n"), FailsAt::kSend,
                    {ERROR_HTTP_INVALID_SERVER_RESPONSE}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

using FailureAtConnectTest = InetTest;

TEST_F(FailureAtConnectTest, ARefusedConnectionShowsAtTheSend) {
  const FetchResult fetch = FetchLikeDownload(Wide("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/ntp.txt"));
  ASSERT_FALSE(fetch.sent);
  EXPECT_EQ(fetch.sendError, ERROR_INTERNET_CANNOT_CONNECT);
}

// Tests in other processes start servers on ports the kernel picks while this
// one counts on a refused connection; none of them may get the closed port.
TEST_F(FailureAtConnectTest, NoOtherSocketCanTakeTheClosedPort) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  // On Linux this option lets two sockets bind the same port when both set it and neither listens.
  // Servers often set it, so the bind has to fail even with it on.
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(ClosedPort());
  const int bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved at once, because the close below may change errno.
  const int bindError = errno;
  ::close(socket);
  EXPECT_EQ(bound, -1) << "a server could listen on the closed port";
  EXPECT_EQ(bindError, EADDRINUSE);
  // The port is held but not listened on, so a connection to it must still be refused.
  EXPECT_EQ(FetchLikeDownload(Wide("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/")).sendError,
            ERROR_INTERNET_CANNOT_CONNECT);
}

TEST_F(FailureAtConnectTest, AnInvalidNameIsNotResolvedAndNothingIsSent) {
  ScopedEnvironment environment;
  // Going direct: this proxy applies to https only, and would show in the record if used.
  environment.Set("https_proxy", server_.BaseUrl());
  // The reserved ending is recognised in upper and mixed case, with a trailing dot, and with a
  // port behind it.
  for (const char16_t* url : {u"http://vendor-server.invalid/cgi-bin/now", u"http://INVALID./x", u"http://a.b.Invalid:8080/"}) {
    const FetchResult fetch = FetchLikeDownload(url);
    ASSERT_FALSE(fetch.sent) << "sent to " << std::string(url, url + std::char_traits<char16_t>::length(url));
    EXPECT_EQ(fetch.sendError, ERROR_INTERNET_NAME_NOT_RESOLVED);
  }
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u);
}

TEST_F(FailureAtConnectTest, AProxyWithAnInvalidNameIsNotResolvedEither) {
  ScopedEnvironment environment;
  environment.Set("http_proxy", "http://proxy.invalid:3128");
  // The route exists, so a client that dropped the unusable proxy and went direct would get a good
  // reply. The failed send and the count of zero connections show that there is no such fallback.
  server_.Route("/file", Reply::Ok("direct"));
  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/file"));
  ASSERT_FALSE(fetch.sent);
  EXPECT_EQ(fetch.sendError, ERROR_INTERNET_NAME_NOT_RESOLVED);
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u);
}

TEST_F(FailureAtConnectTest, HttpsToAServerThatSpeaksPlainHttpFailsOnTheSecureChannel) {
  server_.Route("/file", Reply::Ok("plain"));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  const std::u16string url = Wide("https://127.0.0.1:" + std::to_string(server_.Port()) + "/file");
  // InternetOpenUrlW connects and sends within one call, so the failed handshake shows as a null
  // handle with the reason in the last error. The plain server never answers in TLS, and the good
  // route must not be fetched without it.
  EXPECT_EQ(InternetOpenUrlW(session.get(), url.c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
}

using RedirectTest = InetTest;

TEST_F(RedirectTest, AChainIsFollowedToTheFinalBody) {
  server_.Route("/first", Reply::Redirect(301, "/second"));
  server_.Route("/second", Reply::Redirect(302, server_.Url("/third")));
  // The hops use different forms of target: an absolute path, a whole URL and, here, a relative
  // one. fourth?x=1 is resolved against /third and becomes /fourth?x=1, which the server still
  // answers from the route /fourth.
  server_.Route("/third", Reply::Redirect(303, "fourth?x=1"));
  server_.Route("/fourth", Reply::Redirect(307, "/fifth"));
  server_.Route("/fifth", Reply::Redirect(308, "/final"));
  server_.Route("/final", Reply::Ok(AllByteValues()));

  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/first"));
  ASSERT_TRUE(fetch.sent) << fetch.sendError;
  EXPECT_EQ(fetch.status, 200u) << "the status is the final reply's";
  EXPECT_EQ(fetch.read.body, AllByteValues());

  std::vector<std::string> lines;
  for (const RecordedRequest& request : server_.Requests()) lines.push_back(request.requestLine);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /first HTTP/1.1", "GET /second HTTP/1.1", "GET /third HTTP/1.1",
                                             "GET /fourth?x=1 HTTP/1.1", "GET /fifth HTTP/1.1", "GET /final HTTP/1.1"}));
  for (const RecordedRequest& request : server_.Requests()) {
    EXPECT_EQ(request.Header("Content-Type"), "text/*") << "every hop carries the request's headers";
  }
}

TEST_F(RedirectTest, TenRedirectsAreFollowedButNotEleven) {
  // /hop0 to /hop10 each point to the next one. The route for /hop10 is then replaced by a body,
  // so a fetch from /hop0 takes exactly ten redirects.
  for (int hop = 0; hop < 11; ++hop) {
    server_.Route("/hop" + std::to_string(hop), Reply::Redirect(302, "/hop" + std::to_string(hop + 1)));
  }
  server_.Route("/hop10", Reply::Ok("ten"));
  const FetchResult ten = FetchLikeDownload(server_.WideUrl("/hop0"));
  ASSERT_TRUE(ten.sent) << ten.sendError;
  EXPECT_EQ(ten.read.body, "ten");

  server_.Route("/hop11", Reply::Ok("eleven"));
  // Turning /hop10 back into a redirect adds the eleventh step. /hop11 holds a good body, so only
  // the limit can make this fetch fail.
  server_.Route("/hop10", Reply::Redirect(302, "/hop11"));
  const FetchResult eleven = FetchLikeDownload(server_.WideUrl("/hop0"));
  ASSERT_FALSE(eleven.sent);
  EXPECT_EQ(eleven.sendError, ERROR_HTTP_REDIRECT_FAILED);
}

TEST_F(RedirectTest, ARedirectIsLeftAloneWhenAskedTo) {
  server_.Route("/moved", Reply::Redirect(302, "/elsewhere"));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/moved").c_str(), nullptr, 0,
                                    INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
  ASSERT_TRUE(url) << GetLastError();
  EXPECT_EQ(StatusOf(url.get()), 302u);
  WCHAR location[64];
  // The size is passed in bytes, 128 for these 64 characters.
  DWORD size = sizeof location;
  ASSERT_TRUE(HttpQueryInfoW(url.get(), HTTP_QUERY_LOCATION, location, &size, nullptr));
  EXPECT_EQ(std::u16string_view(location), u"/elsewhere");
  // The redirect's own body is handed over like that of any other reply, and the single recorded
  // request shows that the target was not asked for.
  EXPECT_EQ(ReadToEnd(url.get()).body, Reply::Status(302).body);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

using OpenUrlFailureTest = InetTest;

TEST_F(OpenUrlFailureTest, TextsThatAreNoHttpUrlGiveNoHandle) {
  // Text without a usable scheme may be refused as a bad URL or for its scheme, so those rows
  // accept either error. Rows with a well-formed URL name exactly one.
  struct Case {
    std::u16string url;
    std::vector<DWORD> errors;
  } cases[] = {
      {u"Press Connect to download.", {ERROR_INTERNET_INVALID_URL, ERROR_INTERNET_UNRECOGNIZED_SCHEME}},
      {u"", {ERROR_INTERNET_INVALID_URL, ERROR_INTERNET_UNRECOGNIZED_SCHEME}},
      {u"Done.", {ERROR_INTERNET_INVALID_URL, ERROR_INTERNET_UNRECOGNIZED_SCHEME}},
      {u"ftp://127.0.0.1/pub/file", {ERROR_INTERNET_UNRECOGNIZED_SCHEME}},
      {u"file:///etc/passwd", {ERROR_INTERNET_UNRECOGNIZED_SCHEME}},
      {u"gopher://127.0.0.1/", {ERROR_INTERNET_UNRECOGNIZED_SCHEME}},
      {u"http://vendor-server.invalid/cgi-bin/now", {ERROR_INTERNET_NAME_NOT_RESOLVED}},
      {Wide("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"), {ERROR_INTERNET_CANNOT_CONNECT}},
      {Wide(server_.Url("/with space")), {ERROR_INTERNET_INVALID_URL}},
  };
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  for (const Case& c : cases) {
    // Cleared so that an error left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(InternetOpenUrlW(session.get(), c.url.c_str(), nullptr, 0, 0x400100, 0), nullptr);
    EXPECT_THAT(c.errors, ::testing::Contains(GetLastError())) << std::string(c.url.begin(), c.url.end());
  }
  // The URL with a space points at this running server, so the count also shows that it was
  // refused before connecting.
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u);
}

}  // namespace
}  // namespace tarvik::test
