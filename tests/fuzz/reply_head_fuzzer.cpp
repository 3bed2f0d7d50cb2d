// Fuzzes the reading of a reply head: whatever the bytes (blank lines, lines of blanks,
// lines without a colon, NUL, 8-bit bytes), reading and querying the head throws nothing,
// and what the queries give comes from the lines as they arrived.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/inet/reply_head.h"

namespace {

using tarvik::inet::ReplyHead;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether value is the end of one of the head's lines, as a header's value is.
bool EndsALine(const ReplyHead& head, std::string_view value) {
  for (const std::string& line : head.headerLines) {
    if (std::string_view(line).ends_with(value)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    ReplyHead head;
    bool first = true;
    while (!rest.empty()) {
      // Lines end in LF, with or without CR before it, as libcurl hands them over.
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (first) {
        tarvik::inet::ReadStatusLine(line, head);
        first = false;
      } else {
        tarvik::inet::AddHeaderLine(line, head);
      }
    }

    Check(head.status >= 0 && head.status <= 999);
    const std::string raw = tarvik::inet::RawHead(head);
    Check(raw.starts_with(head.statusLine + "\r\n") && raw.ends_with("\r\n\r\n"));
    for (const std::string& line : head.headerLines) Check(!line.empty());

    for (const char* name : {"Content-Length", "Content-Type", "Location", "", "X-A"}) {
      for (unsigned occurrence = 0; occurrence < 3; ++occurrence) {
        const auto value = tarvik::inet::HeaderValue(head, name, occurrence);
        if (!value) break;
        Check(value->empty() || !IsBlank(value->front()));
        Check(EndsALine(head, *value));
      }
    }
    if (const auto location = tarvik::inet::LocationOf(head); location && !location->empty()) {
      Check(!IsBlank(location->front()) && !IsBlank(location->back()));
    }
    tarvik::inet::LengthsAgree(head);
  } catch (...) {
    // Nothing a reply holds may make the reading throw.
    std::abort();
  }
  return 0;
}
