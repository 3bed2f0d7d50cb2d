// Reply bodies as InternetReadFile hands them over: every byte, in reads that fill the
// buffer, and a clean end.
#include <thread>

#include "tests/inet/inet_test.h"
#include "tools/loopback_httpd/pattern.h"

namespace tarvik::test {
namespace {

// The reads that a body of this length gives in 4096-byte blocks: full ones, the rest, then 0.
std::vector<DWORD> BlockReads(std::size_t length) {
  // For 8193 bytes this gives 4096, 4096, 1, 0. For exactly 4096 there is no partial entry, only
  // 4096 and 0, and an empty body gives a single 0.
  std::vector<DWORD> reads(length / 4096, 4096);
  if (length % 4096) reads.push_back(static_cast<DWORD>(length % 4096));
  // The closing 0 stands for the successful read that reports the end, so the expected list is
  // never empty.
  reads.push_back(0);
  return reads;
}

struct BodyCase {
  const char* name;
  Reply reply;
  // Held apart from the reply, since chunking, dripping and closing change how the bytes travel
  // but must not change what the reader gets.
  std::string expected;
};

class BodyTest : public InetTest, public ::testing::WithParamInterface<BodyCase> {};

using BodyReadTest = InetTest;

TEST_P(BodyTest, ArrivesWholeInFullReads) {
  server_.Route("/body", GetParam().reply);
  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/body"));
  ASSERT_TRUE(fetch.sent) << fetch.sendError;
  EXPECT_EQ(fetch.status, 200u);
  ASSERT_FALSE(fetch.read.failed) << fetch.read.error;
  // Compared inside EXPECT_TRUE so that a mismatch reports only the size; EXPECT_EQ would print
  // both bodies, up to 3 MiB of them.
  EXPECT_TRUE(fetch.read.body == GetParam().expected) << "body of " << fetch.read.body.size() << " bytes differs";
  // Read sizes must not follow the server's pieces. The Chunked case sends 10000 bytes in chunks
  // of 777, yet the reads must be 4096, 4096, 1808 and 0, so one read has to gather several
  // chunks.
  EXPECT_EQ(fetch.read.readSizes, BlockReads(GetParam().expected.size()));
}

// The sizes sit around the block limit: nothing, exactly one block, and two blocks plus one byte.
// Generated is 768 full blocks and 5 bytes. EveryByteValue shows that no byte, NUL included, is
// altered or taken for an end.
INSTANTIATE_TEST_SUITE_P(
    Replies, BodyTest,
    ::testing::Values(BodyCase{"Empty", Reply::Ok(""), ""}, BodyCase{"OneBlock", Reply::Ok(PatternPrefix(4096)), PatternPrefix(4096)},
                      BodyCase{"TwoBlocksAndOneByte", Reply::Ok(PatternPrefix(8193)), PatternPrefix(8193)},
                      BodyCase{"EveryByteValue", Reply::Ok(AllByteValues()), AllByteValues()},
                      BodyCase{"Chunked", Reply::Chunked(PatternPrefix(10000), 777), PatternPrefix(10000)},
                      BodyCase{"ChunkedEmpty", Reply::Chunked("", 100), ""},
                      BodyCase{"UntilClose", [] {
                                 // The lambda is called in place, because the framing can only be
                                 // changed on a reply that already exists.
                                 Reply reply = Reply::Ok(PatternPrefix(5000));
                                 reply.framing = Reply::Framing::kUntilClose;
                                 return reply;
                               }(),
                               PatternPrefix(5000)},
                      BodyCase{"Dripped", Reply::Drip(PatternPrefix(10000), 700, std::chrono::milliseconds(2)), PatternPrefix(10000)},
                      BodyCase{"Generated", Reply::Pattern(3 * 1024 * 1024 + 5), PatternPrefix(3 * 1024 * 1024 + 5)}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST_F(BodyReadTest, ReadsAfterTheEndKeepSayingEnd) {
  server_.Route("/small", Reply::Ok("abc"));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/small").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url);
  char buffer[16];
  DWORD count = 99;
  // Takes 2 of the 3 bytes, so the next read meets the end with most of its buffer unfilled and
  // must still succeed with the single byte left.
  ASSERT_TRUE(InternetReadFile(url.get(), buffer, 2, &count));
  EXPECT_EQ(std::string(buffer, count), "ab");
  ASSERT_TRUE(InternetReadFile(url.get(), buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "c");
  for (int i = 0; i < 3; ++i) {
    // Set to 99 again before each read, so the 0 checked below must have been written by the call
    // itself.
    count = 99;
    EXPECT_TRUE(InternetReadFile(url.get(), buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(BodyReadTest, ALargeBodyReadInOddSizesKeepsEveryByteInPlace) {
  constexpr std::uint64_t kLength = 2 * 1024 * 1024 + 333;
  server_.Route("/big", Reply::Pattern(kLength));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/big").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url);
  std::vector<std::uint8_t> buffer(100'000);
  std::uint64_t position = 0;
  // One round asks for 169,640 bytes, and its first read of 1 byte moves the following ones off
  // any even boundary. Twelve rounds take 2,035,680 bytes; then 1, 4095 and a request for 65537
  // that gets the last 57,709.
  const DWORD sizes[] = {1, 4095, 65537, 100'000, 7};
  for (std::size_t i = 0;; ++i) {
    const DWORD asked = sizes[i % std::size(sizes)];
    DWORD count = 0;
    ASSERT_TRUE(InternetReadFile(url.get(), buffer.data(), asked, &count)) << GetLastError();
    // A successful read of 0 bytes is the regular way out of the loop; the failed assertions are
    // the others.
    if (count == 0) break;
    // Only the read that reaches the end may be shorter than what was asked.
    ASSERT_EQ(count, std::min<std::uint64_t>(asked, kLength - position)) << "a read short of the end came back short";
    // Checks each block against the pattern at its own offset, so a lost or repeated byte shows up
    // in the read where it happens and the body need not be stored.
    ASSERT_TRUE(httpd::MatchesPattern(position, std::span(buffer.data(), count))) << "at " << position;
    position += count;
  }
  EXPECT_EQ(position, kLength);
}

TEST_F(BodyReadTest, TimeTheReaderSpendsAwayIsNotIdle) {
  // The server pauses for 2 s after 100 bytes; the reader takes them and is away for 1.5 s.
  // Back, it waits 0.5 s for more: within the idle time of 1 s, counted from its return.
  inet::SetTimeoutsForTesting(std::chrono::seconds(5), std::chrono::seconds(1));
  server_.Route("/pause", Reply::StallInBody(PatternPrefix(300), 100, std::chrono::seconds(2)));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/pause").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url) << GetLastError();
  char buffer[300];
  DWORD count = 0;
  // Asks for just the 100 bytes sent before the pause. A larger read would wait for more to fill
  // its buffer and so spend the pause inside the call.
  ASSERT_TRUE(InternetReadFile(url.get(), buffer, 100, &count));
  ASSERT_EQ(count, 100u);
  // These 1.5 s are longer than the idle time of 1 s, so the next read would fail if the absence
  // were counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(InternetReadFile(url.get(), buffer + 100, 200, &count)) << GetLastError();
  EXPECT_EQ(count, 200u);
  EXPECT_EQ(std::string(buffer, sizeof buffer), PatternPrefix(300));
}

TEST_F(BodyReadTest, ASlowDripWithinTheIdleTimeKeepsGoing) {
  // Pieces come every 60 ms; the whole body takes far longer than the idle time of 400 ms.
  inet::SetTimeoutsForTesting(std::chrono::seconds(5), std::chrono::milliseconds(400));
  // 1500 bytes in pieces of 100 make 15 pieces, so the body takes at least 14 gaps of 60 ms, or
  // 840 ms: over twice the idle time, though no single gap comes near it.
  server_.Route("/slow", Reply::Drip(PatternPrefix(1500), 100, std::chrono::milliseconds(60)));
  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/slow"));
  ASSERT_TRUE(fetch.sent) << fetch.sendError;
  ASSERT_FALSE(fetch.read.failed) << fetch.read.error;
  EXPECT_EQ(fetch.read.body, PatternPrefix(1500));
}

TEST_F(BodyReadTest, AStallShorterThanTheIdleTimeIsWaitedOut) {
  // The stalls of 150 ms are far below the 3 s allowed, which leaves room for a slow machine. One
  // comes before the headers and the other after 5000 of 9000 bytes, so both sending and reading
  // have to wait.
  inet::SetTimeoutsForTesting(std::chrono::seconds(5), std::chrono::seconds(3));
  server_.Route("/late", Reply::StallBeforeHeaders(std::chrono::milliseconds(150)));
  server_.Route("/pause", Reply::StallInBody(PatternPrefix(9000), 5000, std::chrono::milliseconds(150)));
  const FetchResult late = FetchLikeDownload(server_.WideUrl("/late"));
  ASSERT_TRUE(late.sent) << late.sendError;
  EXPECT_EQ(late.read.body, "late");
  const FetchResult paused = FetchLikeDownload(server_.WideUrl("/pause"));
  ASSERT_TRUE(paused.sent) << paused.sendError;
  EXPECT_EQ(paused.read.body, PatternPrefix(9000));
}

TEST_F(BodyReadTest, AnErrorStatusIsAReplyWithAReadableBody) {
  // Each turn sets the same path again, so the test relies on the newer route replacing the older
  // one.
  for (int status : {404, 500}) {
    server_.Route("/missing", Reply::Status(status));
    const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/missing"));
    // An HTTP error status does not count as a failed send; only the status tells the caller about
    // it.
    ASSERT_TRUE(fetch.sent) << fetch.sendError;
    EXPECT_EQ(fetch.status, static_cast<DWORD>(status));
    EXPECT_FALSE(fetch.read.failed);
    EXPECT_EQ(fetch.read.body, Reply::Status(status).body);
  }
}

}  // namespace
}  // namespace tarvik::test
