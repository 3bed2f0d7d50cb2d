/*
 * Turns the lines of a reply into a ReplyHead and answers questions about it from the stored text.
 * ReadStatusLine must come first for each reply, since it wipes the head; that is how a final
 * reply replaces an interim one. AddHeaderLine then collects lines whose line ends the caller has
 * already removed. Lookups scan those lines afresh on each call, so HeaderValue is the single
 * place that decides what counts as a match.
 */
#include "platform/inet/reply_head.h"

#include <charconv>
#include <cstdint>

#include "platform/inet/decimal.h"

#include "platform/text/ascii.h"

namespace tarvik::inet {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ReadStatusLine(std::string_view line, ReplyHead& head) {
  head = ReplyHead{};
  head.statusLine = std::string(line);
  const std::size_t versionEnd = line.find(' ');
  head.version = std::string(line.substr(0, versionEnd));
  // Without a space the whole line is the version, and status 0 and an empty reason remain.
  if (versionEnd == std::string_view::npos) return;
  std::string_view rest = line.substr(versionEnd + 1);
  // The status is the first three digits at most, whatever follows them.
  const std::string_view window = rest.substr(0, 3);
  unsigned status = 0;
  const auto [stop, error] = std::from_chars(window.data(), window.data() + window.size(), status);
  const std::size_t digits = error == std::errc() ? static_cast<std::size_t>(stop - window.data()) : 0;
  head.status = digits > 0 ? static_cast<long>(status) : 0;
  // Only the digits read are dropped: "2000 OK" gives status 200 and reason "0 OK".
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  head.reason = std::string(rest);
}

void AddHeaderLine(std::string_view line, ReplyHead& head) {
  if (line.empty()) return;
  // A blank-led line with no header before it has nothing to join and is stored as its own line.
  if (IsBlank(line.front()) && !head.headerLines.empty()) {
    // A line of blanks alone continues the one before with nothing.
    const std::size_t text = line.find_first_not_of(" \t");
    if (text != std::string_view::npos) head.headerLines.back().append(" ").append(line.substr(text));
    return;
  }
  head.headerLines.emplace_back(line);
}

std::optional<std::string> HeaderValue(const ReplyHead& head, std::string_view name, unsigned occurrence) {
  for (const std::string& line : head.headerLines) {
    const std::size_t colon = line.find(':');
    // A line without a colon yields npos, which no name's length equals, so it is skipped too.
    if (colon != name.size() || !text::EqualsIgnoringCase(std::string_view(line).substr(0, colon), name)) continue;
    if (occurrence-- > 0) continue;
    std::size_t begin = colon + 1;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    return line.substr(begin);
  }
  return std::nullopt;
}

bool LengthsAgree(const ReplyHead& head) {
  // The largest length libcurl can count, 2^63 - 1, has 19 digits.
  constexpr std::uint64_t kLargest = 0x7FFF'FFFF'FFFF'FFFF;
  // Any 19-digit number fits in 64 bits unsigned, so the comparison with kLargest below is
  // reliable.
  constexpr std::size_t kMostDigits = 19;
  std::optional<std::uint64_t> agreed;
  for (unsigned occurrence = 0;; ++occurrence) {
    const std::optional<std::string> value = HeaderValue(head, "Content-Length", occurrence);
    if (!value) return true;
    std::string_view rest(*value);
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      while (!entry.empty() && IsBlank(entry.front())) entry.remove_prefix(1);
      while (!entry.empty() && IsBlank(entry.back())) entry.remove_suffix(1);
      // An empty entry, as in "5,,5" or "5,", fails the whole head.
      if (entry.empty() || entry.size() > kMostDigits) return false;
      const std::optional<std::uint64_t> length = DecimalValue<std::uint64_t>(entry);
      if (!length || *length > kLargest || (agreed && *agreed != *length)) return false;
      agreed = length;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

// An empty Location gives an empty string, not none, so the transfer still treats it as a redirect
// and then refuses it.
std::optional<std::string> LocationOf(const ReplyHead& head) {
  std::optional<std::string> value = HeaderValue(head, "Location");
  if (value) {
    while (!value->empty() && IsBlank(value->back())) value->pop_back();
  }
  return value;
}

// Continued lines come out joined, as AddHeaderLine stored them.
std::string RawHead(const ReplyHead& head) {
  std::string all = head.statusLine + "\r\n";
  for (const std::string& line : head.headerLines) all += line + "\r\n";
  return all + "\r\n";
}

}  // namespace tarvik::inet
