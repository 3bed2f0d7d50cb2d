// Decimal numbers in what servers, URLs and proxy settings say.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarvik::inet {

// The number that text spells in ASCII digits alone: no sign, no blank, nothing after. None
// when it holds anything else or does not fit.
template <std::unsigned_integral Number>
std::optional<Number> DecimalValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Number value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace tarvik::inet
