// The framework's string class: UTF-16 text with printf-style formatting.
#pragma once

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/windows/types.h"

class CString;

namespace tarvik::detail {

// One argument of CString::Format, kept with its type so that a conversion
// that does not fit its argument is caught instead of reading garbage.
using FormatArgument = std::variant<long long, unsigned long long, std::u16string_view, std::string_view>;

template <typename T>
FormatArgument MakeFormatArgument(const T& value) {
  if constexpr (std::is_same_v<T, CString>) {
    return std::u16string_view(static_cast<LPCTSTR>(value));
  } else if constexpr (std::is_convertible_v<const T&, LPCTSTR>) {
    LPCTSTR text = value;
    return std::u16string_view(text ? text : u"(null)");
  } else if constexpr (std::is_convertible_v<const T&, LPCSTR>) {
    LPCSTR text = value;
    return std::string_view(text ? text : "(null)");
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    return std::u16string_view(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<long long>(value);
  } else if constexpr (std::signed_integral<T>) {
    return static_cast<long long>(value);
  } else if constexpr (std::unsigned_integral<T>) {
    return static_cast<unsigned long long>(value);
  } else {
    static_assert(std::is_integral_v<T>, "CString::Format takes integers and strings");
  }
}

// Writes the formatted text over out, in the capacity it already has where that suffices.
void FormatText(std::u16string& out, std::u16string_view format, std::span<const FormatArgument> arguments);

}  // namespace tarvik::detail

class CString {
 public:
  CString() = default;
  CString(LPCTSTR text) : text_(text ? text : u"") {}  // NOLINT: implicit, as the framework's is
  CString(std::u16string text) : text_(std::move(text)) {}  // NOLINT
  CString(std::u16string_view text) : text_(text) {}  // NOLINT

  CString& operator=(LPCTSTR text) {
    text_ = text ? text : u"";
    return *this;
  }

  operator LPCTSTR() const { return text_.c_str(); }  // NOLINT

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  const std::u16string& Text() const { return text_; }

  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  CString& operator+=(LPCTSTR other) {
    if (other) text_ += other;
    return *this;
  }
  friend CString operator+(CString left, const CString& right) { return left += right; }
  friend bool operator==(const CString& left, const CString& right) { return left.text_ == right.text_; }
  friend bool operator==(const CString& left, LPCTSTR right) { return left.text_ == (right ? right : u""); }

  // printf-style formatting: %d %i %u %x %X %c with the l, ll and h size marks,
  // %s (UTF-16 text), %hs (8-bit text), %%, flags "-" and "0" and a width. The text is
  // formed in the string's own buffer, so a string formatted again and again allocates
  // only when its text outgrows every earlier one.
  template <typename... Args>
  void Format(LPCTSTR format, const Args&... arguments) {
    const std::array<tarvik::detail::FormatArgument, sizeof...(Args)> list{
        tarvik::detail::MakeFormatArgument(arguments)...};
    tarvik::detail::FormatText(text_, format ? format : u"", list);
  }

 private:
  std::u16string text_;
};
