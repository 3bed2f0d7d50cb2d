/*
 * Decides from the first bytes of a body whether it opens as an HTML page. Add feeds Step one byte
 * at a time until a verdict falls, and the counters keep the position between calls, so a piece
 * may end in the middle of the mark or the tag. A body that stops early, such as "<ht", stays
 * undecided.
 */
#include "platform/inet/web_page.h"

#include "platform/text/ascii.h"

namespace tarvik::inet {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDoctype = "<!doctype html";
constexpr std::string_view kHtml = "<html";

// White space as HTML counts it.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

WebPageStart::Verdict WebPageStart::Add(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size() && verdict_ == Verdict::kUndecided; ++i) {
    verdict_ = Step(static_cast<unsigned char>(bytes[i]));
  }
  return verdict_;
}

WebPageStart::Verdict WebPageStart::Step(unsigned char byte) {
  if (tagMatched_ == 0) {
    // Before the tag: white space, and one byte-order mark among it.
    if (bomMatched_ > 0 || (!bomSeen_ && byte == static_cast<unsigned char>(kByteOrderMark[0]))) {
      // Once begun, the mark must complete: EF BB followed by "<" settles on kNotWebPage.
      if (byte != static_cast<unsigned char>(kByteOrderMark[bomMatched_])) return Verdict::kNotWebPage;
      if (++bomMatched_ == kByteOrderMark.size()) {
        bomMatched_ = 0;
        bomSeen_ = true;
      }
      return Verdict::kUndecided;
    }
    if (IsSpace(byte)) return Verdict::kUndecided;
  }
  const char lower = text::AsciiLower(static_cast<char>(byte));
  // Both candidates share one index. The && guards the shorter kHtml: by its end it has either
  // matched and returned, or is dead and no longer indexed.
  doctypeAlive_ = doctypeAlive_ && kDoctype[tagMatched_] == lower;
  htmlAlive_ = htmlAlive_ && kHtml[tagMatched_] == lower;
  ++tagMatched_;
  if ((doctypeAlive_ && tagMatched_ == kDoctype.size()) || (htmlAlive_ && tagMatched_ == kHtml.size())) {
    return Verdict::kWebPage;
  }
  return doctypeAlive_ || htmlAlive_ ? Verdict::kUndecided : Verdict::kNotWebPage;
}

}  // namespace tarvik::inet
