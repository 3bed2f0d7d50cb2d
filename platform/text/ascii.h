// ASCII case folding for protocol text: header names, schemes, host names. Letters beyond
// ASCII are compared as they are, as the protocols ask.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvik::text {

template <typename Char>
constexpr Char AsciiLower(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
constexpr bool EqualsIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return EqualsIgnoringCase<char>(a, b); }
constexpr bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return EqualsIgnoringCase<char16_t>(a, b);
}

}  // namespace tarvik::text
