// The reply head as the client reads it: the status line, header lines and their
// continuations, header values by name and occurrence, and where a redirect points.
#include "platform/inet/reply_head.h"

#include <gtest/gtest.h>

namespace tarvik::inet {
namespace {

ReplyHead HeadOf(std::string_view statusLine, std::initializer_list<std::string_view> lines) {
  ReplyHead head;
  ReadStatusLine(statusLine, head);
  for (std::string_view line : lines) AddHeaderLine(line, head);
  return head;
}

TEST(ReplyHead, StatusLineGivesVersionCodeAndReason) {
  struct Case {
    const char* line;
    const char* version;
    long status;
    const char* reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", "HTTP/1.1", 200, "OK"},
      {"HTTP/1.0 404 Not Found", "HTTP/1.0", 404, "Not Found"},
      {"HTTP/1.1 302", "HTTP/1.1", 302, ""},
      {"HTTP/1.1 2000 Long", "HTTP/1.1", 200, "0 Long"},
      {"HTTP/1.1", "HTTP/1.1", 0, ""},
  };
  for (const Case& c : cases) {
    const ReplyHead head = HeadOf(c.line, {});
    EXPECT_EQ(head.statusLine, c.line);
    EXPECT_EQ(head.version, c.version) << c.line;
    EXPECT_EQ(head.status, c.status) << c.line;
    EXPECT_EQ(head.reason, c.reason) << c.line;
  }
}

TEST(ReplyHead, ANewStatusLineStartsAFreshHead) {
  ReplyHead head = HeadOf("HTTP/1.1 100 Continue", {"X-Interim: 1"});
  ReadStatusLine("HTTP/1.1 200 OK", head);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.headerLines.empty());
  EXPECT_EQ(HeaderValue(head, "X-Interim"), std::nullopt);
}

TEST(ReplyHead, HeadersAreFoundByNameInAnyCaseAndByOccurrence) {
  const ReplyHead head = HeadOf("HTTP/1.1 200 OK", {"content-TYPE:  text/plain", "Set-Cookie: a=1", "Set-Cookie:b=2",
                                                    "X-Folded: one", "\t two", "Content-Types: wrong"});
  EXPECT_EQ(HeaderValue(head, "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderValue(head, "set-cookie", 0), "a=1");
  EXPECT_EQ(HeaderValue(head, "set-cookie", 1), "b=2");
  EXPECT_EQ(HeaderValue(head, "set-cookie", 2), std::nullopt);
  EXPECT_EQ(HeaderValue(head, "X-Folded"), "one two");
  EXPECT_EQ(HeaderValue(head, "Content"), std::nullopt);
  EXPECT_EQ(RawHead(head),
            "HTTP/1.1 200 OK\r\ncontent-TYPE:  text/plain\r\nSet-Cookie: a=1\r\nSet-Cookie:b=2\r\n"
            "X-Folded: one two\r\nContent-Types: wrong\r\n\r\n");
}

TEST(ReplyHead, LinesOfBlanksAndOddBytesAreTakenAsTheyCome) {
  const ReplyHead head = HeadOf("HTTP/1.1 200 \xff", {" ", "X-A: b", " ", "\t\t ", std::string_view("X-\0: \x80", 6),
                                                     "no colon", ":"});
  EXPECT_EQ(RawHead(head), std::string("HTTP/1.1 200 \xff\r\n \r\nX-A: b\r\nX-") + '\0' + ": \x80\r\nno colon\r\n:\r\n\r\n");
  EXPECT_EQ(HeaderValue(head, "X-A"), "b");
  EXPECT_EQ(HeaderValue(head, std::string_view("X-\0", 3)), "\x80");
  EXPECT_EQ(head.reason, "\xff");
}

TEST(ReplyHead, LengthsMustBeOneNumberThatFits) {
  const struct {
    std::initializer_list<std::string_view> lines;
    bool agree;
  } cases[] = {
      {{}, true},
      {{"Content-Length: 0"}, true},
      {{"Content-Length: \t 9223372036854775807 "}, true},
      {{"Content-Length: 5", "content-length:5", "CONTENT-LENGTH: 5, 5"}, true},
      {{"Content-Length: 9223372036854775808"}, false},
      {{"Content-Length: 18446744073709551615"}, false},
      {{"Content-Length: 00000000000000000001"}, false},
      {{"Content-Length: "}, false},
      {{"Content-Length: 5,"}, false},
      {{"Content-Length: +5"}, false},
      {{"Content-Length: 5 5"}, false},
      {{"Content-Length: 0x10"}, false},
      {{"Content-Length: 5", "Content-Length: 6"}, false},
      {{"Content-Length: 5, 6"}, false},
      {{"X-Content-Length: five", "Content-Length : 6"}, true},
  };
  for (const auto& c : cases) {
    const ReplyHead head = HeadOf("HTTP/1.1 200 OK", c.lines);
    EXPECT_EQ(LengthsAgree(head), c.agree) << RawHead(head);
  }
}

TEST(ReplyHead, LocationIsTheFirstOneWithoutSurroundingBlanks) {
  EXPECT_EQ(LocationOf(HeadOf("HTTP/1.1 302 Found", {"LOCATION: \t/next \t", "Location: /second"})), "/next");
  EXPECT_EQ(LocationOf(HeadOf("HTTP/1.1 302 Found", {"Location:"})), "");
  EXPECT_EQ(LocationOf(HeadOf("HTTP/1.1 302 Found", {"Content-Location: /not"})), std::nullopt);
  EXPECT_EQ(LocationOf(HeadOf("HTTP/1.1 302 Found", {"Location : /spaced"})), std::nullopt);
}

}  // namespace
}  // namespace tarvik::inet
