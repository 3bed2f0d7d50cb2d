#include "platform/inet/reply_head.h"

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
  if (versionEnd == std::string_view::npos) return;
  std::string_view rest = line.substr(versionEnd + 1);
  long status = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  head.status = status;
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  head.reason = std::string(rest);
}

void AddHeaderLine(std::string_view line, ReplyHead& head) {
  if (line.empty()) return;
  if (IsBlank(line.front()) && !head.headerLines.empty()) {
    head.headerLines.back().append(" ").append(line.substr(line.find_first_not_of(" \t")));
    return;
  }
  head.headerLines.emplace_back(line);
}

std::optional<std::string> HeaderValue(const ReplyHead& head, std::string_view name, unsigned occurrence) {
  for (const std::string& line : head.headerLines) {
    const std::size_t colon = line.find(':');
    if (colon != name.size() || !text::EqualsIgnoringCase(std::string_view(line).substr(0, colon), name)) continue;
    if (occurrence-- > 0) continue;
    std::size_t begin = colon + 1;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    return line.substr(begin);
  }
  return std::nullopt;
}

std::optional<std::string> LocationOf(const ReplyHead& head) {
  std::optional<std::string> value = HeaderValue(head, "Location");
  if (value) {
    while (!value->empty() && IsBlank(value->back())) value->pop_back();
  }
  return value;
}

std::string RawHead(const ReplyHead& head) {
  std::string all = head.statusLine + "\r\n";
  for (const std::string& line : head.headerLines) all += line + "\r\n";
  return all + "\r\n";
}

}  // namespace tarvik::inet
