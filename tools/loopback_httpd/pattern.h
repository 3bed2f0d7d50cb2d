// A deterministic body of any length, generated while it is sent rather than held whole.
// Its period is a prime, so a block read twice or skipped shows up as wrong bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvik::httpd {

inline constexpr std::size_t kPatternPeriod = 65521;

// The byte at a position of the pattern.
std::uint8_t PatternByte(std::uint64_t position);

// The longest stretch of the pattern from position on that lies in one piece of memory:
// never empty, at most kPatternPeriod bytes.
std::string_view PatternRun(std::uint64_t position);

// Whether bytes equal the pattern from position on.
bool MatchesPattern(std::uint64_t position, std::span<const std::uint8_t> bytes);

}  // namespace tarvik::httpd
