// Hostile replies end their own request at most, each with its error at its step; the
// process goes on and the next request works.
#include <gmock/gmock.h>

#include "tests/inet/inet_test.h"
#include "tests/support/hostile_replies.h"

namespace tarvik::test {
namespace {

// Each entry of HostileReplies() becomes one test: the loopback server sends the entry's raw
// bytes, FetchLikeDownload fetches them, and failsAt decides which fields of the result are
// checked. A second fetch from the same server then has to deliver its body. A failed ASSERT ends
// the test before that second fetch.
class HostileReplyTest : public InetTest, public ::testing::WithParamInterface<HostileReply> {};

TEST_P(HostileReplyTest, EndsOnlyItsOwnRequest) {
  const HostileReply& hostile = GetParam();
  server_.Route("/hostile", Reply::Raw(hostile.bytes));
  server_.Route("/after", Reply::Ok("after"));

  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/hostile"));
  switch (hostile.failsAt) {
    case HostileReply::FailsAt::kNothing:
      ASSERT_TRUE(fetch.sent) << fetch.sendError;
      ASSERT_FALSE(fetch.read.failed) << fetch.read.error;
      EXPECT_EQ(fetch.status, 200u);
      EXPECT_EQ(fetch.read.body, hostile.body);
      break;
    case HostileReply::FailsAt::kSend:
      ASSERT_FALSE(fetch.sent) << "a hostile reply passed for a good one";
      EXPECT_EQ(fetch.sendError, hostile.error);
      break;
    case HostileReply::FailsAt::kRead:
      // After a failed send the read never ran and its fields keep their defaults, so sent is
      // checked first.
      ASSERT_TRUE(fetch.sent) << fetch.sendError;
      ASSERT_TRUE(fetch.read.failed) << "a hostile body passed for a whole one";
      EXPECT_EQ(fetch.read.error, hostile.error);
      break;
  }
  // A failed send would leave body empty, so this comparison catches that too.
  EXPECT_EQ(FetchLikeDownload(server_.WideUrl("/after")).read.body, "after");
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileReplyTest, ::testing::ValuesIn(HostileReplies()),
                         [](const ::testing::TestParamInfo<HostileReply>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::test
