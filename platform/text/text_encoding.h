// Conversions between Tarvik's UTF-16 text and the UTF-8 that the host's libraries speak.
#pragma once

#include <string>
#include <string_view>

namespace tarvik {

// Ill-formed sequences become U+FFFD; the result is always well-formed.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace tarvik
