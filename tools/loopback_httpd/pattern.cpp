/*
 * Builds one period of bytes in memory on first use and answers every query from it, reducing the
 * position modulo the period.
 */
#include "tools/loopback_httpd/pattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarvik::httpd {
namespace {

const std::array<char, kPatternPeriod>& Period() {
  // A function-local static is initialized once, even when several threads arrive here together.
  static const std::array<char, kPatternPeriod> period = [] {
    std::array<char, kPatternPeriod> bytes{};
    // A fixed xorshift sequence: every byte value occurs, in no simple order.
    std::uint32_t state = 0x2545F491u;
    for (char& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<char>(state >> 24);
    }
    return bytes;
  }();
  return period;
}

}  // namespace

std::uint8_t PatternByte(std::uint64_t position) {
  return static_cast<std::uint8_t>(Period()[position % kPatternPeriod]);
}

std::string_view PatternRun(std::uint64_t position) {
  // Position 65530 gives offset 9, leaving 65512 bytes before the table ends.
  const std::size_t offset = position % kPatternPeriod;
  return std::string_view(Period().data() + offset, kPatternPeriod - offset);
}

bool MatchesPattern(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  // Ten bytes at position 65520 take two passes: one byte at the table's end, then nine from its
  // start. Empty input matches.
  while (!bytes.empty()) {
    const std::string_view run = PatternRun(position);
    const std::size_t count = std::min(run.size(), bytes.size());
    if (std::memcmp(run.data(), bytes.data(), count) != 0) return false;
    bytes = bytes.subspan(count);
    position += count;
  }
  return true;
}

}  // namespace tarvik::httpd
