/*
 * Rewrites text so that controls and broken bytes show as escapes. PrintableText walks the input
 * by whole sequences: SequenceLength validates and decodes one, IsControl judges the decoded code,
 * and the bytes are copied or escaped.
 */
#include "platform/text/printable.h"

namespace tarvik {
namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when there is none:
// overlong forms, surrogates and code points past U+10FFFF are not well-formed.
std::size_t SequenceLength(std::string_view text, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  // The mask strips the length bits of the lead byte: C3 A9 gives 3 here, then (3 << 6) | 0x29 =
  // 0xE9.
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The smallest code for each length catches overlong forms: C0 80 decodes to 0, below 0x80.
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void AppendEscaped(std::string& out, unsigned value) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

}  // namespace

std::string PrintableText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t code = 0;
    const std::size_t length = SequenceLength(utf8, code);
    if (length == 0) {
      AppendEscaped(out, static_cast<unsigned char>(utf8[0]));
      // Only one byte is dropped, so C3 followed by "A" gives "\xc3" and keeps the "A".
      utf8.remove_prefix(1);
      continue;
    }
    if (IsControl(code)) {
      // Controls end at 0x9F, so two digits are enough; C2 9F becomes one "\x9f".
      AppendEscaped(out, static_cast<unsigned>(code));
    } else {
      out.append(utf8.substr(0, length));
    }
    utf8.remove_prefix(length);
  }
  return out;
}

}  // namespace tarvik
