// The HTTP client's explanations of its failures: what the network or the server did, named
// by what the request worked on, in the plain words a message box shows below its text.
#pragma once

#include <chrono>
#include <string>

#include "platform/windows/failure_record.h"
#include "platform/windows/types.h"

namespace tarvik::inet {

// Why a network call failed, finer than its error number tells.
enum class NetworkCause {
  kOther,
  kWebPage,            // a success whose body is a web page (a network's sign-in page), not the file
  kTooManyRedirects,   // the redirects went on past the client's limit
  kRedirectScheme,     // a redirect to redirectTarget, an address that is not http or https
  kRedirectInvalid,    // a redirect to redirectTarget, which is no address at all
  kRedirectInsecure,   // a redirect from https to redirectTarget, a plain http address
  kProxyNoHost,        // the proxy setting names no proxy server
  kProxyBadName,       // the proxy setting's server name holds a blank or a control character
  kProxyBadPort,       // the proxy setting's port is not a number from 1 to 65535
  kProxyUnknownKind,   // the proxy setting's scheme is no kind of proxy the client speaks
};

// What a failed request worked on. All text is UTF-8 as it came, from a server or the
// environment; the explanation makes it safe to show.
struct NetworkFailure {
  std::string host;  // an IPv6 literal without brackets
  unsigned port = 0;
  // The proxy the request went through, and the setting that named it: its name, such as
  // "http_proxy" (empty when it has none), and its value as given.
  bool throughProxy = false;
  std::string proxyHost;
  unsigned proxyPort = 0;
  std::string proxySettingName;
  std::string proxySetting;
  NetworkCause cause = NetworkCause::kOther;
  // kRedirectScheme, kRedirectInvalid, kRedirectInsecure: where the refused redirect pointed.
  std::string redirectTarget;
  // With ERROR_INTERNET_TIMEOUT: the time that ran out.
  std::chrono::milliseconds timeout{0};
  // A status: the reason phrase of the status line, and the URL's path.
  std::string reason;
  std::string path;
};

// The explanation of a call that failed with the client's error number, naming what it worked
// on, with any control character from outside written as "\xNN". Empty for a number it does
// not know.
std::string ExplainNetworkFailure(DWORD number, const NetworkFailure& failure);

// The explanation of a reply whose status is outside 200-299.
std::string ExplainStatus(DWORD status, const NetworkFailure& failure);

// The records a failed call and a refused status leave for the message box.
FailureRecord NetworkFailureRecord(DWORD number, const NetworkFailure& failure);
FailureRecord StatusFailureRecord(DWORD status, const NetworkFailure& failure);

// The client's words for one of its numbers when nothing is known of the request; null for a
// number that is not the client's.
const char* NetworkMessageOf(DWORD number);

}  // namespace tarvik::inet
