#include "platform/framework/cstring.h"

#include <charconv>

namespace tarvik::detail {
namespace {

struct Conversion {
  bool leftAlign = false;
  bool zeroPad = false;
  std::size_t width = 0;
  bool narrow = false;  // the "h" size mark: %hs is 8-bit text
  char16_t kind = 0;
};

std::u16string Widen(std::string_view digits) { return std::u16string(digits.begin(), digits.end()); }

std::u16string FormatInteger(const FormatArgument& argument, char16_t kind) {
  char digits[32];
  const int base = (kind == u'x' || kind == u'X') ? 16 : 10;
  std::to_chars_result result{};
  if (const auto* value = std::get_if<long long>(&argument)) {
    if (kind == u'd' || kind == u'i') {
      result = std::to_chars(digits, digits + sizeof digits, *value, base);
    } else {
      result = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(*value), base);
    }
  } else if (const auto* value = std::get_if<unsigned long long>(&argument)) {
    result = std::to_chars(digits, digits + sizeof digits, *value, base);
  } else {
    return u"?";
  }
  std::u16string text = Widen(std::string_view(digits, result.ptr));
  if (kind == u'X') {
    for (auto& c : text) c = (c >= u'a' && c <= u'f') ? static_cast<char16_t>(c - u'a' + u'A') : c;
  }
  return text;
}

std::u16string FormatString(const FormatArgument& argument) {
  if (const auto* wide = std::get_if<std::u16string_view>(&argument)) return std::u16string(*wide);
  if (const auto* narrow = std::get_if<std::string_view>(&argument)) {
    // 8-bit text is taken byte for byte, as the handheld's 8-bit paths are ASCII.
    std::u16string text;
    for (unsigned char c : *narrow) text += static_cast<char16_t>(c);
    return text;
  }
  return u"?";
}

}  // namespace

std::u16string FormatText(std::u16string_view format, const std::vector<FormatArgument>& arguments) {
  std::u16string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    Conversion conversion;
    std::size_t j = i + 1;
    for (; j < format.size() && (format[j] == u'-' || format[j] == u'0'); ++j) {
      (format[j] == u'-' ? conversion.leftAlign : conversion.zeroPad) = true;
    }
    for (; j < format.size() && format[j] >= u'0' && format[j] <= u'9'; ++j) {
      conversion.width = conversion.width * 10 + (format[j] - u'0');
    }
    for (; j < format.size() && (format[j] == u'l' || format[j] == u'h'); ++j) {
      if (format[j] == u'h') conversion.narrow = true;
    }
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    conversion.kind = format[j];
    i = j;

    std::u16string piece;
    const FormatArgument none = std::u16string_view(u"");
    const FormatArgument& argument = next < arguments.size() ? arguments[next] : none;
    switch (conversion.kind) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
        piece = FormatInteger(argument, conversion.kind);
        ++next;
        break;
      case u'c':
        if (const auto* value = std::get_if<long long>(&argument)) piece = char16_t(*value);
        if (const auto* value = std::get_if<unsigned long long>(&argument)) piece = char16_t(*value);
        ++next;
        break;
      case u's':
      case u'S':
        piece = FormatString(argument);
        ++next;
        break;
      default:
        // An unknown conversion is copied as it stands.
        piece = std::u16string(u"%") + conversion.kind;
        break;
    }
    if (piece.size() < conversion.width) {
      const std::size_t padding = conversion.width - piece.size();
      if (conversion.leftAlign) {
        piece.append(padding, u' ');
      } else {
        piece.insert(0, padding, conversion.zeroPad ? u'0' : u' ');
      }
    }
    out += piece;
  }
  return out;
}

}  // namespace tarvik::detail
