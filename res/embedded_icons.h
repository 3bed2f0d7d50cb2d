// The icon images, embedded from res/icons/ when the program is built.
#pragma once

#include <span>

namespace embedded {
extern const std::span<const unsigned char> kIconPng32;
extern const std::span<const unsigned char> kIconPng16;
}  // namespace embedded
