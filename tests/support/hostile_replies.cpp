/*
 * Builds a table of raw HTTP replies, each paired with the outcome a test should expect from the
 * client. Two small helpers fill in the common outcomes: the body arrives, or the send call fails
 * with an invalid-response error. The one row that fails later, while the body is read, is spelled
 * out in full. The bytes are literal wire data, so every CRLF and blank line in them matters.
 */
#include "tests/support/hostile_replies.h"

#include "platform/inet/inet_errors.h"

namespace tarvik::test {
namespace {

using FailsAt = HostileReply::FailsAt;
using namespace std::string_literals;

// Holds the status line only; each row adds its own headers and the blank line that ends the head.
constexpr char kOk[] = "HTTP/1.1 200 OK\r\n";

// The name is kept as a pointer, not copied, so pass a string literal or something else that
// outlives the table.
HostileReply Fine(const char* name, std::string bytes, std::string body) {
  return {name, std::move(bytes), FailsAt::kNothing, 0, std::move(body)};
}

// The expected failure belongs to the send call, so no body is expected even where the bytes
// contain one.
HostileReply Invalid(const char* name, std::string bytes) {
  return {name, std::move(bytes), FailsAt::kSend, ERROR_HTTP_INVALID_SERVER_RESPONSE, ""};
}

}  // namespace

std::vector<HostileReply> HostileReplies() {
  const std::string ok = kOk;
  // This already ends the head, so rows continue with chunks: "5" announces hello, "0" ends the
  // data, and trailer lines follow up to a blank line.
  const std::string chunkedHead = ok + "Transfer-Encoding: chunked\r\n\r\n";
  // The NUL row needs its s suffix: as a plain literal it would stop at the NUL and lose the rest
  // of the reply. The length limit is 9223372036854775807: one more is expected to fail at send,
  // while the limit itself passes the head and fails at read, since only 3 bytes follow.
  return {
      // A line of blanks continues the header before it with nothing.
      Fine("BlanksAfterAHeader", ok + "Content-Length: 5\r\nX-A: b\r\n \r\n\r\nhello", "hello"),
      Fine("TabsAfterAHeader", ok + "Content-Length: 5\r\nX-A: b\r\n\t\t \r\n\r\nhello", "hello"),
      Invalid("BlanksAsTheFirstHeader", ok + " \r\nContent-Length: 5\r\n\r\nhello"),
      Fine("BlanksInATrailer", chunkedHead + "5\r\nhello\r\n0\r\nX-A: b\r\n \r\n\r\n", "hello"),
      Fine("TabsAloneInATrailer", chunkedHead + "5\r\nhello\r\n0\r\n\t\r\n\r\n", "hello"),
      Invalid("ALineWithoutAColon", ok + "Content-Length: 5\r\nno colon at all\r\n\r\nhello"),
      Fine("AColonAlone", ok + "Content-Length: 5\r\n:\r\n\r\nhello", "hello"),
      Fine("EightBitBytes", "HTTP/1.1 200 \xff\xfe\x80\r\nContent-Length: 5\r\nX-\x80\xc3: \xc3\x28\xed\xa0\x80\r\n\r\nhello",
           "hello"),
      Invalid("NulInAHeader", ok + "Content-Length: 5\r\nX-A: b\0c\r\n\r\nhello"s),
      // The length of the body must be one number that fits, however often it is given.
      Invalid("LengthBeyondSixtyFourBits", ok + "Content-Length: 18446744073709551615\r\n\r\nabc"),
      Invalid("LengthBeyondSignedSixtyFourBits", ok + "Content-Length: 9223372036854775808\r\n\r\nabc"),
      Invalid("LengthOfGarbage", ok + "Content-Length: five\r\n\r\nhello"),
      Invalid("LengthWithATail", ok + "Content-Length: 5x\r\n\r\nhello"),
      Invalid("NegativeLength", ok + "Content-Length: -1\r\n\r\nhello"),
      Invalid("EmptyLength", ok + "Content-Length:\r\n\r\nhello"),
      Invalid("LengthsThatDisagree", ok + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello"),
      Invalid("ALengthListThatDisagrees", ok + "Content-Length: 5, 3\r\n\r\nhello"),
      Fine("LengthsThatAgree", ok + "Content-Length: 5\r\ncontent-length:5 \r\n\r\nhello", "hello"),
      Fine("ALengthListThatAgrees", ok + "Content-Length: 5, 5\r\n\r\nhello", "hello"),
      // The largest length there is, with a body far shorter: a body cut short.
      {"LargestLengthShortBody", ok + "Content-Length: 9223372036854775807\r\n\r\nabc", FailsAt::kRead,
       ERROR_INTERNET_CONNECTION_ABORTED, ""},
  };
}

}  // namespace tarvik::test
