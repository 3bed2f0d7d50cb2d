// Splitting a URL into its parts, shared by InternetCrackUrlW and InternetOpenUrlW.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/inet/internet.h"

namespace tarvik::inet {

// A part of the URL as a position and a length in characters; absent parts are not present.
struct UrlPart {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool present = false;

  std::u16string_view In(std::u16string_view url) const { return url.substr(offset, length); }
};

struct SplitUrlParts {
  UrlPart scheme;
  INTERNET_SCHEME schemeNumber = INTERNET_SCHEME_UNKNOWN;
  UrlPart userName;
  UrlPart password;
  UrlPart hostName;  // an IPv6 literal without its brackets
  INTERNET_PORT port = 0;
  UrlPart urlPath;    // from the "/" after the authority up to "?" or "#", possibly empty
  UrlPart extraInfo;  // from "?" or "#" to the end
};

// Whether a host name holds nothing that would end it or change what it means to a
// resolver or a request line. An IPv6 literal goes without its brackets.
bool IsUsableHost(std::u16string_view host);

// Splits url; returns ERROR_SUCCESS, ERROR_INTERNET_INVALID_URL or ERROR_INTERNET_UNRECOGNIZED_SCHEME.
DWORD SplitUrl(std::u16string_view url, SplitUrlParts& parts);

}  // namespace tarvik::inet
