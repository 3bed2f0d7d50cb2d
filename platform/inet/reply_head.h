// The head of a reply: its status line and header lines, read once here for the queries
// and for the redirect code alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::inet {

// The status line and header lines of a reply, as they arrived.
struct ReplyHead {
  std::string statusLine;
  std::string version;
  long status = 0;
  std::string reason;
  std::vector<std::string> headerLines;
};

// Starts a new head from a status line ("HTTP/1.1 200 OK"), dropping what was there.
void ReadStatusLine(std::string_view line, ReplyHead& head);

// Adds one header line; a line that begins with a blank continues the one before.
void AddHeaderLine(std::string_view line, ReplyHead& head);

// The value of the header's occurrence-th line (name compared without case), leading
// blanks dropped; none when the head has no such line.
std::optional<std::string> HeaderValue(const ReplyHead& head, std::string_view name, unsigned occurrence = 0);

// Whether the head's Content-Length lines, and the entries of a list in any of them, all give
// one decimal number below 2^63. A head without the header passes.
bool LengthsAgree(const ReplyHead& head);

// Where a redirect points: the first Location line's value without surrounding blanks.
std::optional<std::string> LocationOf(const ReplyHead& head);

// The status line and every header line, each ending in CRLF, and the blank line after them.
std::string RawHead(const ReplyHead& head);

}  // namespace tarvik::inet
