// The connection pool of the process: which connection each request arrives on, as the
// server counts them, when replies keep the connection, close it, or break.
#include "platform/windows/failure_record.h"
#include "tests/inet/inet_test.h"

namespace tarvik::test {
namespace {

using std::chrono::milliseconds;

// The connection each request arrived on, in order.
std::vector<std::size_t> ConnectionsOf(const std::vector<RecordedRequest>& requests) {
  std::vector<std::size_t> connections;
  for (const RecordedRequest& request : requests) connections.push_back(request.connection);
  return connections;
}

std::vector<std::string> ExpectedHead(const LoopbackServer& server) {
  return {"Host: 127.0.0.1:" + std::to_string(server.Port()), "User-Agent: WceHttp", "Accept: text/*",
          "Content-Type: text/*", "Pragma: no-cache", "Cache-Control: no-cache"};
}

struct KeepCase {
  const char* name;
  Reply reply;  // each file's reply, with its own body
  std::vector<std::size_t> connections;
};

void PrintTo(const KeepCase& keep, std::ostream* out) { *out << keep.name; }

class KeepTest : public InetTest, public ::testing::WithParamInterface<KeepCase> {};

// Four files fetched one after another, each through a session of its own, as a run does.
TEST_P(KeepTest, FourFetchesUseTheConnectionsTheRepliesAllow) {
  const KeepCase& keep = GetParam();
  for (int file = 1; file <= 4; ++file) {
    Reply reply = keep.reply;
    reply.body = "file " + std::to_string(file) + "\n";
    server_.Route("/" + std::to_string(file), reply);
  }
  for (int file = 1; file <= 4; ++file) {
    const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/" + std::to_string(file)));
    ASSERT_TRUE(fetch.sent) << "file " << file << ": error " << fetch.sendError;
    EXPECT_FALSE(fetch.read.failed) << "file " << file << ": error " << fetch.read.error;
    EXPECT_EQ(fetch.read.body, "file " + std::to_string(file) + "\n");
  }

  const std::vector<RecordedRequest> requests = server_.Requests();
  EXPECT_EQ(ConnectionsOf(requests), keep.connections);
  EXPECT_EQ(server_.ConnectionsAccepted(), keep.connections.back());
  // A request on a kept connection is the same bytes as one on a fresh connection.
  for (std::size_t index = 0; index < requests.size(); ++index) {
    EXPECT_EQ(requests[index].requestLine, "GET /" + std::to_string(index + 1) + " HTTP/1.1");
    EXPECT_EQ(requests[index].headerLines, ExpectedHead(server_)) << "request " << index + 1;
  }
}

Reply WithClose(Reply reply) { return reply.WithHeader("Connection: close"); }

Reply UntilClose() {
  Reply reply = Reply::Ok("");
  reply.framing = Reply::Framing::kUntilClose;
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, KeepTest,
    ::testing::Values(KeepCase{"KeptOpenWithALength", Reply::Ok(""), {1, 1, 1, 1}},
                      KeepCase{"KeptOpenChunked", Reply::Chunked("", 3), {1, 1, 1, 1}},
                      KeepCase{"ConnectionClose", WithClose(Reply::Ok("")), {1, 2, 3, 4}},
                      KeepCase{"BodyUntilClose", UntilClose(), {1, 2, 3, 4}},
                      KeepCase{"ClosedWithoutSayingSo", Reply::ClosedAfterReply(""), {1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// A request that finds its kept connection closed by the server before any reply byte is
// sent again, the same bytes, on a fresh connection; the caller never learns of it.
TEST_F(InetTest, ARequestOnAConnectionThatDiedIsSentAgainOnAFreshOne) {
  server_.Route("/first", Reply::Ok("first"));
  server_.Route("/second", Reply::ClosedIfReused("second"));
  EXPECT_EQ(FetchLikeDownload(server_.WideUrl("/first")).read.body, "first");

  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/second"));
  ASSERT_TRUE(fetch.sent) << fetch.sendError;
  EXPECT_FALSE(fetch.read.failed) << fetch.read.error;
  EXPECT_EQ(fetch.read.body, "second");

  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(ConnectionsOf(requests), (std::vector<std::size_t>{1, 1, 2}));
  EXPECT_EQ(requests[2].requestLine, requests[1].requestLine);
  EXPECT_EQ(requests[2].headerLines, requests[1].headerLines);
}

// How the transfer before the good one ends.
enum class Ending { kReadToEnd, kOneBlockThenClose };

struct BrokenCase {
  const char* name;
  Reply reply;
  Ending ending;
};

void PrintTo(const BrokenCase& broken, std::ostream* out) { *out << broken.name; }

class BrokenTest : public InetTest, public ::testing::WithParamInterface<BrokenCase> {};

// A kept connection serves a broken transfer; the fetch after it must start afresh, as
// the broken connection may still hold the rest of the old body or nothing at all.
TEST_P(BrokenTest, TheConnectionOfABrokenTransferIsNotUsedAgain) {
  const BrokenCase& broken = GetParam();
  inet::SetTimeoutsForTesting(std::chrono::seconds(5), milliseconds(300));
  server_.Route("/before", Reply::Ok("before"));
  server_.Route("/broken", broken.reply);
  server_.Route("/after", Reply::Ok("after"));
  EXPECT_EQ(FetchLikeDownload(server_.WideUrl("/before")).read.body, "before");

  {
    UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/broken").c_str(), nullptr, 0, 0, 0));
    ASSERT_TRUE(url) << GetLastError();
    if (broken.ending == Ending::kReadToEnd) {
      EXPECT_TRUE(ReadToEnd(url.get()).failed) << "a broken body passed for a whole one";
    } else {
      char block[4096];
      DWORD count = 0;
      ASSERT_TRUE(InternetReadFile(url.get(), block, sizeof block, &count)) << GetLastError();
      EXPECT_EQ(count, sizeof block);
    }
  }

  const FetchResult after = FetchLikeDownload(server_.WideUrl("/after"));
  ASSERT_TRUE(after.sent) << after.sendError;
  EXPECT_FALSE(after.read.failed) << after.read.error;
  EXPECT_EQ(after.read.body, "after");
  EXPECT_EQ(ConnectionsOf(server_.Requests()), (std::vector<std::size_t>{1, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, BrokenTest,
    ::testing::Values(BrokenCase{"CutBody", Reply::CutBody(PatternPrefix(10000), 6000), Ending::kReadToEnd},
                      BrokenCase{"ResetInBody", Reply::ResetInBody(PatternPrefix(10000), 6000), Ending::kReadToEnd},
                      BrokenCase{"BrokenChunkSize", Reply::BrokenChunked(PatternPrefix(3000)), Ending::kReadToEnd},
                      // The server holds the connection open with the body unfinished.
                      BrokenCase{"StalledBody", Reply::StallInBody(PatternPrefix(10000), 6000), Ending::kReadToEnd},
                      BrokenCase{"BodyLeftUnread", Reply::Pattern(4 << 20), Ending::kOneBlockThenClose}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// On a kept connection there is nothing to connect: a silent server is the idle time-out's,
// and the failure says so.
TEST_F(InetTest, AReusedConnectionWaitsWithTheIdleTimeout) {
  inet::SetTimeoutsForTesting(std::chrono::seconds(5), milliseconds(300));
  server_.Route("/first", Reply::Ok("first"));
  server_.Route("/silent", Reply::StallBeforeHeaders());
  EXPECT_EQ(FetchLikeDownload(server_.WideUrl("/first")).read.body, "first");

  ForgetFailureRecord();
  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/silent"));
  EXPECT_FALSE(fetch.sent);
  EXPECT_EQ(fetch.sendError, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  EXPECT_EQ(ConnectionsOf(server_.Requests()), (std::vector<std::size_t>{1, 1}));
  const FailureRecord* record = LatestFailureRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->number, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  // The idle time-out is the one that ran out, and the explanation names it.
  EXPECT_EQ(record->explanation, "127.0.0.1:" + std::to_string(server_.Port()) +
                                     " did not answer for 0.3 seconds. The server or the network may be busy or "
                                     "down; try again later.");
}

}  // namespace
}  // namespace tarvik::test
