#include "platform/framework/cstring.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <type_traits>

namespace tarvik::detail {
namespace {

struct Conversion {
  bool leftAlign = false;
  bool zeroPad = false;
  std::size_t width = 0;
  bool narrow = false;  // the "h" size mark: %hs is 8-bit text
  char16_t kind = 0;
};

// Appends an integer's digits with the conversion's padding, straight into the text.
void AppendInteger(std::u16string& out, const FormatArgument& argument, const Conversion& conversion) {
  char digits[32];
  const char16_t kind = conversion.kind;
  const int base = (kind == u'x' || kind == u'X') ? 16 : 10;
  std::to_chars_result result{digits, std::errc()};
  if (const auto* value = std::get_if<long long>(&argument)) {
    if (kind == u'd' || kind == u'i') {
      result = std::to_chars(digits, digits + sizeof digits, *value, base);
    } else {
      result = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(*value), base);
    }
  } else if (const auto* value = std::get_if<unsigned long long>(&argument)) {
    result = std::to_chars(digits, digits + sizeof digits, *value, base);
  } else {
    digits[0] = '?';
    result.ptr = digits + 1;
  }
  const auto length = static_cast<std::size_t>(result.ptr - digits);
  const std::size_t padding = conversion.width > length ? conversion.width - length : 0;
  if (!conversion.leftAlign) out.append(padding, conversion.zeroPad ? u'0' : u' ');
  for (const char* digit = digits; digit != result.ptr; ++digit) {
    out += (kind == u'X' && *digit >= 'a' && *digit <= 'f') ? static_cast<char16_t>(*digit - 'a' + 'A')
                                                           : static_cast<char16_t>(*digit);
  }
  if (conversion.leftAlign) out.append(padding, u' ');
}

// Appends a piece of text with the conversion's padding; 8-bit text is taken byte for byte,
// as the handheld's 8-bit paths are ASCII.
template <typename Char>
void AppendText(std::u16string& out, std::basic_string_view<Char> text, const Conversion& conversion) {
  const std::size_t padding = conversion.width > text.size() ? conversion.width - text.size() : 0;
  if (!conversion.leftAlign) out.append(padding, conversion.zeroPad ? u'0' : u' ');
  for (Char c : text) out += static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(c));
  if (conversion.leftAlign) out.append(padding, u' ');
}

void AppendString(std::u16string& out, const FormatArgument& argument, const Conversion& conversion) {
  if (const auto* wide = std::get_if<std::u16string_view>(&argument)) {
    AppendText(out, *wide, conversion);
  } else if (const auto* narrow = std::get_if<std::string_view>(&argument)) {
    AppendText(out, *narrow, conversion);
  } else {
    AppendText(out, std::u16string_view(u"?"), conversion);
  }
}

// Whether a text lies within the buffer that formatting is about to overwrite.
bool Overlaps(std::u16string_view text, const std::u16string& buffer) {
  const char16_t* begin = buffer.data();
  const char16_t* end = begin + buffer.capacity();
  return !text.empty() && text.data() < end && text.data() + text.size() > begin;
}

// Reads a width's digits from format[at]; returns where they end.
std::size_t ReadWidth(std::u16string_view format, std::size_t at, std::size_t& width) {
  // from_chars reads only char; a width's digits are ASCII and narrow one for one.
  const auto widthEnd = std::find_if_not(format.begin() + at, format.end(),
                                         [](char16_t c) { return c >= u'0' && c <= u'9'; });
  std::string digits;
  std::transform(format.begin() + at, widthEnd, std::back_inserter(digits),
                 [](char16_t c) { return static_cast<char>(c); });
  std::from_chars(digits.data(), digits.data() + digits.size(), width);
  return static_cast<std::size_t>(widthEnd - format.begin());
}

// Reads what stands between a conversion's "%" and its kind, from format[at]: the flags, the
// width and the size marks. Moves `at` to the kind, or to the end of a format cut short.
Conversion ReadConversionMarks(std::u16string_view format, std::size_t& at) {
  Conversion conversion;
  for (; at < format.size() && (format[at] == u'-' || format[at] == u'0'); ++at) {
    (format[at] == u'-' ? conversion.leftAlign : conversion.zeroPad) = true;
  }
  at = ReadWidth(format, at, conversion.width);
  for (; at < format.size() && (format[at] == u'l' || format[at] == u'h'); ++at) {
    if (format[at] == u'h') conversion.narrow = true;
  }
  return conversion;
}

void AppendCharacter(std::u16string& out, const FormatArgument& argument, const Conversion& conversion) {
  char16_t c = 0;
  if (const auto* value = std::get_if<long long>(&argument)) c = static_cast<char16_t>(*value);
  if (const auto* value = std::get_if<unsigned long long>(&argument)) c = static_cast<char16_t>(*value);
  AppendText(out, std::u16string_view(&c, 1), conversion);
}

// Appends one conversion of argument. Returns whether it took the argument.
bool AppendConversion(std::u16string& out, const FormatArgument& argument, const Conversion& conversion) {
  switch (conversion.kind) {
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
      AppendInteger(out, argument, conversion);
      return true;
    case u'c':
      AppendCharacter(out, argument, conversion);
      return true;
    case u's':
    case u'S':
      AppendString(out, argument, conversion);
      return true;
    default: {
      // An unknown conversion is copied as it stands.
      const char16_t unknown[] = {u'%', conversion.kind};
      AppendText(out, std::u16string_view(unknown, 2), conversion);
      return false;
    }
  }
}

void FormatInto(std::u16string& out, std::u16string_view format, std::span<const FormatArgument> arguments) {
  out.clear();
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      // The plain text up to the next conversion goes in at once.
      const std::size_t percent = std::min(format.find(u'%', i), format.size());
      out.append(format.substr(i, percent - i));
      i = percent - 1;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    std::size_t kindAt = i + 1;
    Conversion conversion = ReadConversionMarks(format, kindAt);
    if (kindAt >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    conversion.kind = format[kindAt];
    i = kindAt;

    const FormatArgument none = std::u16string_view(u"");
    const FormatArgument& argument = next < arguments.size() ? arguments[next] : none;
    if (AppendConversion(out, argument, conversion)) ++next;
  }
}

}  // namespace

void FormatText(std::u16string& out, std::u16string_view format, std::span<const FormatArgument> arguments) {
  // A text formatted from itself needs its old contents while the new ones are written.
  const bool aliased = Overlaps(format, out) || std::any_of(arguments.begin(), arguments.end(), [&](const FormatArgument& argument) {
    const auto* wide = std::get_if<std::u16string_view>(&argument);
    return wide && Overlaps(*wide, out);
  });
  if (!aliased) {
    FormatInto(out, format, arguments);
    return;
  }
  std::u16string fresh;
  FormatInto(fresh, format, arguments);
  out.swap(fresh);
}

}  // namespace tarvik::detail
