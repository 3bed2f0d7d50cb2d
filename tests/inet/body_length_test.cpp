// The length that a reply announced, as tarvik-fetch's terminal line reads it while the body
// is being read.
#include "platform/inet/body_length.h"
#include "tests/inet/inet_test.h"

namespace tarvik::test {
namespace {

struct LengthCase {
  const char* name;
  Reply reply;
  // No value means that the reply announces no length, which differs from an announced length of
  // 0, as the Empty case has it.
  std::optional<std::uint64_t> announced;
};

class AnnouncedLengthTest : public InetTest, public ::testing::WithParamInterface<LengthCase> {};

using AnnouncedLengthLifeTest = InetTest;

// Opens a request for the path and sends it; the request is open until the handle goes.
RequestTriple Send(LoopbackServer& server, const char16_t* verb, const char16_t* path) {
  // The caller must keep the returned triple: once its request handle closes, the announced length
  // is gone. The check below is an EXPECT because ASSERT macros only work in functions that return
  // void.
  RequestTriple sent = OpenRequestTriple(server.Port(), verb, path);
  EXPECT_TRUE(HttpSendRequestW(sent.request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  return sent;
}

Reply UntilClose(std::string body) {
  Reply reply = Reply::Ok(std::move(body));
  reply.framing = Reply::Framing::kUntilClose;
  return reply;
}

TEST_P(AnnouncedLengthTest, IsTheReplysContentLengthWhileItsBodyIsRead) {
  server_.Route("/file", GetParam().reply);
  RequestTriple sent = Send(server_, u"GET", u"/file");
  // No body byte has been asked for yet, so the length has to be known as soon as the request is
  // sent.
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), GetParam().announced);
  // It stays the same while the body is read, up to its end.
  const BodyRead read = ReadToEnd(sent.request.get());
  EXPECT_FALSE(read.failed) << read.error;
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), GetParam().announced);
}

// Large is 3,145,733 bytes. The two replies without a value carry a body too, so the length must
// come from what was announced and not from what is read.
INSTANTIATE_TEST_SUITE_P(
    Replies, AnnouncedLengthTest,
    ::testing::Values(LengthCase{"Small", Reply::Ok("abc"), 3},
                      LengthCase{"Empty", Reply::Ok(""), 0},
                      LengthCase{"Large", Reply::Pattern(3 * 1024 * 1024 + 5), 3 * 1024 * 1024 + 5},
                      LengthCase{"Chunked", Reply::Chunked(std::string(5000, 'x'), 700), std::nullopt},
                      LengthCase{"UntilClose", UntilClose("until the end"), std::nullopt}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST_F(AnnouncedLengthLifeTest, EndsWhenTheRequestIsClosed) {
  server_.Route("/file", Reply::Ok("twelve bytes"));
  // Checked before anything is sent, so the 12 below can only come from this request.
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), std::nullopt);
  RequestTriple sent = Send(server_, u"GET", u"/file");
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), 12u);
  // Only the request handle is closed here, while the rest of the triple lives on, so the value is
  // tied to the request itself.
  sent.request.reset();
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), std::nullopt);
}

TEST_F(AnnouncedLengthLifeTest, FollowsTheLatestReply) {
  server_.Route("/first", Reply::Ok("one"));
  server_.Route("/second", Reply::Ok("second one"));
  // Both requests stay open to the end of the test. The 10 is the size of "second one" against 3
  // for "one", so it shows that the latest reply counts and not merely the one left open.
  RequestTriple first = Send(server_, u"GET", u"/first");
  RequestTriple second = Send(server_, u"GET", u"/second");
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), 10u);
}

TEST_F(AnnouncedLengthLifeTest, IsTheFinalReplysAfterARedirect) {
  const Reply redirect = Reply::Redirect(302, "/new");
  // "the new place" has 13 bytes. Were the redirect's own body also 13 bytes long, the last check
  // could not tell the two replies apart.
  ASSERT_NE(redirect.body.size(), 13u);
  server_.Route("/old", redirect);
  server_.Route("/new", Reply::Ok("the new place"));
  RequestTriple sent = Send(server_, u"GET", u"/old");
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), 13u);
}

TEST_F(AnnouncedLengthLifeTest, IsNoneForAHeadRequest) {
  // The route has a body with a known size, yet nothing may be announced, because no body follows
  // the reply to a HEAD request.
  server_.Route("/file", Reply::Ok("a body that a HEAD request never gets"));
  RequestTriple sent = Send(server_, u"HEAD", u"/file");
  EXPECT_EQ(tarvik::inet::AnnouncedBodyLength(), std::nullopt);
}

}  // namespace
}  // namespace tarvik::test
