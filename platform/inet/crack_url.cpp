// InternetCrackUrlW: the URL's parts into the caller's buffers, never beyond them.
#include <array>
#include <cstring>

#include "platform/inet/internet.h"
#include "platform/inet/url_split.h"

namespace {

using tarvik::inet::SplitUrlParts;
using tarvik::inet::UrlPart;

// One text part of URL_COMPONENTSW as the caller asked for it.
struct RequestedPart {
  LPWSTR* text;
  DWORD* length;
  const UrlPart* part;

  bool Wanted() const { return *length != 0; }
  bool WantsCopy() const { return Wanted() && *text != nullptr; }
  bool Fits() const { return part->length < *length; }
};

std::size_t NulTerminatedLength(LPCWSTR text) {
  std::size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

}  // namespace

BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSW* parts) {
  // Decoding and escaping are not offered: Tarvik passes its URLs as they are.
  if (!url || !parts || parts->dwStructSize != sizeof(URL_COMPONENTSW) || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string_view text(url, urlLength == 0 ? NulTerminatedLength(url) : urlLength);

  SplitUrlParts split;
  if (const DWORD error = tarvik::inet::SplitUrl(text, split); error) {
    SetLastError(error);
    return FALSE;
  }

  const std::array<RequestedPart, 6> requested{{
      {&parts->lpszScheme, &parts->dwSchemeLength, &split.scheme},
      {&parts->lpszHostName, &parts->dwHostNameLength, &split.hostName},
      {&parts->lpszUserName, &parts->dwUserNameLength, &split.userName},
      {&parts->lpszPassword, &parts->dwPasswordLength, &split.password},
      {&parts->lpszUrlPath, &parts->dwUrlPathLength, &split.urlPath},
      {&parts->lpszExtraInfo, &parts->dwExtraInfoLength, &split.extraInfo},
  }};

  // Every copy must fit before any is made, so a failure leaves the buffers untouched.
  bool allFit = true;
  for (const RequestedPart& part : requested) {
    if (part.WantsCopy() && !part.Fits()) allFit = false;
  }
  if (!allFit) {
    for (const RequestedPart& part : requested) {
      if (part.WantsCopy() && !part.Fits()) *part.length = static_cast<DWORD>(part.part->length + 1);
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }

  for (const RequestedPart& part : requested) {
    if (!part.Wanted()) continue;
    if (part.WantsCopy()) {
      std::memcpy(*part.text, url + part.part->offset, part.part->length * sizeof(WCHAR));
      (*part.text)[part.part->length] = u'\0';
    } else {
      *part.text = part.part->present ? const_cast<LPWSTR>(url + part.part->offset) : nullptr;
    }
    *part.length = static_cast<DWORD>(part.part->length);
  }
  parts->nScheme = split.schemeNumber;
  parts->nPort = split.port;
  return TRUE;
}
