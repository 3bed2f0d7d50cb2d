/*
 * Splits an absolute URL into scheme, user name, password, host, port, path and extra info,
 * recording begin offsets and lengths within the caller's text instead of copying it. SplitUrl
 * reads from left to right: the scheme selects a table row with its number and default port, then
 * SplitAuthority takes the stretch up to the path. The default port has to be stored before that
 * call, because ParsePort leaves it alone when the URL gives none. IsUsableHost applies the same
 * host check to a name on its own.
 */
#include "platform/inet/url_split.h"

#include <algorithm>
#include <array>

#include "platform/inet/decimal.h"
#include "platform/text/ascii.h"

namespace tarvik::inet {
namespace {

using text::EqualsIgnoringCase;

struct KnownScheme {
  std::u16string_view name;
  INTERNET_SCHEME number;
  INTERNET_PORT defaultPort;
};

// SplitUrl compares these names without regard to case, so "HTTP" finds the first row.
constexpr std::array<KnownScheme, 5> kKnownSchemes{{
    {u"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT},
    {u"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT},
    {u"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT},
    {u"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT},
    {u"file", INTERNET_SCHEME_FILE, INTERNET_INVALID_PORT_NUMBER},
}};

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Characters that would end the host name, or change what it means to a resolver or to a
// request line. Inside a URL the first four end the authority before the host is read.
bool IsForbiddenInHost(char16_t c) {
  // The first test covers the space and all control characters below it. A colon passes, as
  // SplitAuthority has already cut an unbracketed host at its first one.
  return c <= u' ' || c == 0x7F || c == u'/' || c == u'?' || c == u'#' || c == u'@' || c == u'\\' || c == u'<' ||
         c == u'>' || c == u'"' || c == u'^' || c == u'`' || c == u'{' || c == u'|' || c == u'}' || c == u'[' ||
         c == u']';
}

// The end is exclusive, so Part(7, 10) has length 3. An empty range still gets true in the third
// field, as for the password in "u:@h".
UrlPart Part(std::size_t begin, std::size_t end) { return UrlPart{begin, end - begin, true}; }

// Reads a port of 1 to 65535; an empty text keeps the scheme's default.
bool ParsePort(std::u16string_view text, INTERNET_PORT& port) {
  if (text.empty()) return true;
  // Keeps the copy below within narrow.
  if (text.size() > 5) return false;
  // Only ASCII digits narrow to themselves; anything else is refused before the parse.
  char narrow[5];
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    narrow[i] = static_cast<char>(text[i]);
  }
  const std::optional<unsigned> value = DecimalValue<unsigned>(std::string_view(narrow, text.size()));
  // Five digits reach 99999, so the range is checked before the cast, which would turn 65536 into
  // 0.
  if (!value || *value == 0 || *value > 65535) return false;
  port = static_cast<INTERNET_PORT>(*value);
  return true;
}

DWORD SplitAuthority(std::u16string_view url, std::size_t begin, std::size_t end, bool hostRequired,
                     SplitUrlParts& parts) {
  std::size_t hostBegin = begin;
  const std::u16string_view authority = url.substr(begin, end - begin);
  // The last "@" ends the user information, so an earlier one stays in the user name or password.
  if (const std::size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
    const std::size_t userEnd = begin + at;
    const std::u16string_view userInfo = url.substr(begin, userEnd - begin);
    // The first colon separates the two, so "u:p:q" gives the user name "u" and the password
    // "p:q".
    if (const std::size_t colon = userInfo.find(u':'); colon != std::u16string_view::npos) {
      parts.userName = Part(begin, begin + colon);
      parts.password = Part(begin + colon + 1, userEnd);
    } else {
      parts.userName = Part(begin, userEnd);
    }
    hostBegin = userEnd + 1;
  }

  std::size_t hostEnd = end;
  std::size_t portBegin = end;
  bool hasPort = false;
  if (hostBegin < end && url[hostBegin] == u'[') {
    // Cutting the text only at its end keeps the positions found absolute within url.
    const std::size_t close = url.substr(0, end).find(u']', hostBegin);
    if (close == std::u16string_view::npos) return ERROR_INTERNET_INVALID_URL;
    for (std::size_t i = hostBegin + 1; i < close; ++i) {
      if (!IsHexDigit(url[i]) && url[i] != u':' && url[i] != u'.') return ERROR_INTERNET_INVALID_URL;
    }
    if (close == hostBegin + 1) return ERROR_INTERNET_INVALID_URL;
    // The brackets are left out: "[::1]:80" gives the host "::1", and only a colon may follow the
    // closing bracket.
    parts.hostName = Part(hostBegin + 1, close);
    if (close + 1 < end) {
      if (url[close + 1] != u':') return ERROR_INTERNET_INVALID_URL;
      portBegin = close + 2;
      hasPort = true;
    }
  } else {
    // With several colons, as in "a:1:2", the port text becomes "1:2", which ParsePort refuses.
    const std::size_t colon = url.substr(0, end).find(u':', hostBegin);
    if (colon != std::u16string_view::npos) {
      hostEnd = colon;
      portBegin = colon + 1;
      hasPort = true;
    }
    const std::u16string_view host = url.substr(hostBegin, hostEnd - hostBegin);
    // An empty host is for the caller to judge: a file URL may name none.
    if (!host.empty() && !IsUsableHost(host)) return ERROR_INTERNET_INVALID_URL;
    parts.hostName = Part(hostBegin, hostEnd);
  }

  if (hostRequired && parts.hostName.length == 0) return ERROR_INTERNET_INVALID_URL;
  if (hasPort) {
    if (!ParsePort(url.substr(portBegin, end - portBegin), parts.port)) return ERROR_INTERNET_INVALID_URL;
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool IsUsableHost(std::u16string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), IsForbiddenInHost);
}

DWORD SplitUrl(std::u16string_view url, SplitUrlParts& parts) {
  parts = SplitUrlParts{};
  if (url.find(u'\0') != std::u16string_view::npos) return ERROR_INTERNET_INVALID_URL;

  // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
  if (url.empty() || !IsAsciiLetter(url[0])) return ERROR_INTERNET_INVALID_URL;
  std::size_t colon = 1;
  while (colon < url.size() && url[colon] != u':') {
    const char16_t c = url[colon];
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != u'+' && c != u'-' && c != u'.') return ERROR_INTERNET_INVALID_URL;
    ++colon;
  }
  if (colon == url.size()) return ERROR_INTERNET_INVALID_URL;

  const std::u16string_view schemeName = url.substr(0, colon);
  const KnownScheme* scheme = nullptr;
  for (const KnownScheme& known : kKnownSchemes) {
    if (EqualsIgnoringCase(schemeName, known.name)) scheme = &known;
  }
  // A path such as "C:\x" ends here, since "C" is well formed as a scheme but not in the table.
  if (!scheme) return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  parts.scheme = Part(0, colon);
  parts.schemeNumber = scheme->number;
  parts.port = scheme->defaultPort;

  // Once this passes, the text reaches at least to colon + 3, so the offsets below stay in range.
  if (url.substr(colon + 1, 2) != u"//") return ERROR_INTERNET_INVALID_URL;
  const std::size_t authorityBegin = colon + 3;
  std::size_t authorityEnd = url.find_first_of(u"/?#", authorityBegin);
  if (authorityEnd == std::u16string_view::npos) authorityEnd = url.size();

  // A file URL may name no host; every other scheme needs one.
  const bool hostRequired = scheme->number != INTERNET_SCHEME_FILE;
  if (const DWORD error = SplitAuthority(url, authorityBegin, authorityEnd, hostRequired, parts); error) {
    // The user name, password or host may already be filled in when the authority is refused.
    parts = SplitUrlParts{};
    return error;
  }

  std::size_t pathEnd = url.find_first_of(u"?#", authorityEnd);
  if (pathEnd == std::u16string_view::npos) pathEnd = url.size();
  parts.urlPath = Part(authorityEnd, pathEnd);
  if (pathEnd < url.size()) parts.extraInfo = Part(pathEnd, url.size());
  return ERROR_SUCCESS;
}

}  // namespace tarvik::inet
