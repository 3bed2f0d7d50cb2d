/*
 * Words network failures and HTTP statuses for the person at the screen. NetworkMessageOf gives
 * general sentences from the number alone and is registered through AddFailureWords during static
 * initialisation. When a NetworkFailure record is at hand, NetworkText tries the recorded cause
 * first, then a sentence for the number that names the server or proxy, and last the general
 * words. HTTP statuses take a separate path through StatusText and StatusHint. Both paths leave
 * through PrintableText, and the two record-making functions wrap the finished sentence with its
 * kind and number.
 */
#include "platform/inet/failure_words.h"

#include <cstdio>
#include <optional>

#include "platform/inet/inet_errors.h"
#include "platform/text/ascii.h"
#include "platform/text/printable.h"

namespace tarvik::inet {

// The result is a string literal, so callers need not free or copy it. Null means that the number
// has no words here, and MessageOf relies on that to ask the system next.
const char* NetworkMessageOf(DWORD number) {
  switch (number) {
    case ERROR_INTERNET_TIMEOUT: return "The server did not answer in time. Try again later.";
    case ERROR_INTERNET_INTERNAL_ERROR: return "The HTTP client failed inside. Try again; if it keeps failing, restart the program.";
    case ERROR_INTERNET_INVALID_URL: return "The address is not a valid URL.";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME: return "Only http and https addresses can be opened.";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return "The server name could not be found. Check the network connection, then try again.";
    case ERROR_INTERNET_OPERATION_CANCELLED: return "The request was cancelled.";
    case ERROR_INTERNET_INCORRECT_HANDLE_TYPE: return "The handle is of the wrong type for this call.";
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE: return "The handle is not in the state this call needs.";
    case ERROR_INTERNET_CANNOT_CONNECT: return "Could not connect to the server. Check the network connection, then try again.";
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET: return "The connection closed before the whole file arrived; the previous file was kept. Try again later.";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return "The server's security certificate has expired or is not valid yet. Check the computer's date and time.";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID: return "The server's security certificate was issued for another name.";
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED: return "The server asks for a client certificate, which this program cannot give.";
    case ERROR_INTERNET_INVALID_CA: return "The server's security certificate is not signed by an authority this computer trusts.";
    case ERROR_HTTP_HEADER_NOT_FOUND: return "The reply has no such header.";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return "The server sent a reply that is not valid HTTP. Try again later.";
    case ERROR_HTTP_INVALID_HEADER: return "The header text is not valid.";
    case ERROR_HTTP_INVALID_QUERY_REQUEST: return "The query for reply information is not valid.";
    case ERROR_HTTP_REDIRECT_FAILED: return "The server redirected the request too many times, or to an address that is not http or https.";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR: return "A secure connection to the server could not be set up. Check the computer's date and time, then try again.";
    case ERROR_INTERNET_DECODING_FAILED: return "The reply could not be decoded.";
    default: return nullptr;
  }
}

namespace {

// The client's numbers are worded wherever the code that sets them is linked in.
[[maybe_unused]] const bool words_added = (AddFailureWords(&NetworkMessageOf), true);

// The words of a number that needs no subject: the client's, else the system's.
std::string MessageOf(DWORD number) {
  const char* text = NetworkMessageOf(number);
  if (!text) text = SystemMessageOf(number);
  // A std::string must not be built from null, so a number that nobody can word gives an empty
  // text.
  return text ? text : "";
}

// "host:port", with an IPv6 literal in brackets; "" without a host.
std::string Endpoint(const std::string& host, unsigned port) {
  if (host.empty()) return "";
  // A host name cannot hold a colon, so one marks an IPv6 literal: "::1" with port 8080 becomes
  // "[::1]:8080". The host must come without brackets, or they would be doubled.
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // Port 0 stands for no known port and is left out.
  if (port != 0) text += ":" + std::to_string(port);
  return text;
}

// The proxy a request went through, as a sentence names it.
std::string ProxyServer(const NetworkFailure& record) {
  // Both results begin with an article, which lets Capitalised raise the first letter when they
  // open a sentence.
  const std::string proxy = Endpoint(record.proxyHost, record.proxyPort);
  return proxy.empty() ? "a proxy server" : "the proxy server " + proxy;
}

// The thing a failure on the way to the server names: the server, or the proxy the request
// went through, which is the only one the client spoke to.
std::string Where(const NetworkFailure& record) {
  // The result is worded for the middle of a sentence; a caller that opens with it passes it
  // through Capitalised.
  if (record.throughProxy) return ProxyServer(record);
  const std::string server = Endpoint(record.host, record.port);
  return server.empty() ? "the server" : server;
}

// The thing a failure in what the server sent names: the server, even when a proxy carried
// its reply.
std::string Origin(const NetworkFailure& record) {
  // Host example.org, port 443 and proxy proxy.lan:3128 give "the server example.org:443 (through
  // the proxy server proxy.lan:3128)". Unlike Where, this puts "the server" before a known name
  // too.
  const std::string server = Endpoint(record.host, record.port);
  std::string text = server.empty() ? "the server" : "the server " + server;
  if (record.throughProxy) text += " (through " + ProxyServer(record) + ")";
  return text;
}

// A certificate is the server's own when the proxy only tunnels to it; an https proxy has one too.
std::string CertificateOwner(const NetworkFailure& record) {
  const bool secureProxy = text::EqualsIgnoringCase(std::string_view(record.proxySetting).substr(0, 8), "https://");
  // Behind an https proxy the refused certificate may be the proxy's, so Where names the proxy.
  // Without a proxy, Where names the server itself.
  return record.throughProxy && !secureProxy ? Origin(record) : Where(record);
}

// The proxy setting as the person wrote it: "http_proxy=VALUE".
std::string ProxySetting(const NetworkFailure& record) {
  std::string setting = record.proxySettingName;
  // The equals sign joins a name and a value, so it is left out when the name is missing.
  if (!record.proxySetting.empty()) setting += (setting.empty() ? "" : "=") + record.proxySetting;
  return setting.empty() ? "The proxy setting" : "The proxy setting " + setting;
}

// A sentence that starts with our own "the" or "a" starts with a capital; one that starts with
// a host name keeps the name as it is.
std::string Capitalised(std::string text) {
  // The blank in each prefix matters: "a.example" and "theatre.example" are host names and stay as
  // they are, while "the server" becomes "The server".
  if (text.starts_with("the ") || text.starts_with("a ")) text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// "30 seconds", "1 second", "0.3 seconds".
std::string Duration(std::chrono::milliseconds time) {
  const long long ms = time.count();
  if (ms == 1000) return "1 second";
  // Room for the longest whole number of seconds: a 64-bit count of milliseconds gives at most 16
  // digits, which with " seconds" and the terminator take 25 bytes.
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld seconds", ms / 1000);
  } else {
    // Three significant digits without trailing zeros: 1500 ms reads "1.5 seconds" and 12345 ms
    // reads "12.3 seconds".
    std::snprintf(text, sizeof text, "%.3g seconds", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

// A reply that fails, is refused or is no file never reaches the caller as a whole success
// body, and only a whole body replaces the file on the handheld: a fetch that fails on the
// way leaves the previous file as it was.
constexpr const char* kPreviousFileKept = "; the previous file was kept.";

// Begins with a blank because it follows a full stop. kPreviousFileKept differs: it continues a
// sentence and ends it, so the text before it must have no full stop.
constexpr const char* kProxyFix = " Correct it or unset it, then try again.";

// The number that each cause of a network failure comes with.
DWORD NumberOfCause(NetworkCause cause) {
  // There is no default, so the compiler can warn when a new cause is added without a number. A
  // cause needs its pair here as well as its sentence in CauseText, or that sentence is not
  // reached under the intended number.
  switch (cause) {
    case NetworkCause::kWebPage: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case NetworkCause::kTooManyRedirects:
    case NetworkCause::kRedirectScheme:
    case NetworkCause::kRedirectInvalid:
    case NetworkCause::kRedirectInsecure: return ERROR_HTTP_REDIRECT_FAILED;
    case NetworkCause::kProxyNoHost:
    case NetworkCause::kProxyBadName:
    case NetworkCause::kProxyBadPort:
    case NetworkCause::kProxyUnknownKind: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case NetworkCause::kOther: break;
  }
  return 0;
}

// The failures whose cause the record knows better than the number does.
std::optional<std::string> CauseText(DWORD number, const NetworkFailure& record) {
  // The cause is used only if it belongs to the number being explained. With kTooManyRedirects
  // recorded but ERROR_INTERNET_TIMEOUT reported, the check fails and the timeout wording is used.
  if (number != NumberOfCause(record.cause)) return std::nullopt;
  const std::string target = record.redirectTarget.empty() ? "an address" : record.redirectTarget;
  switch (record.cause) {
    case NetworkCause::kWebPage:
      return Capitalised(Origin(record)) +
             " sent a web page instead of the file, for example a network's sign-in page" + kPreviousFileKept +
             " Sign in to the network with a web browser, then try again.";
    case NetworkCause::kTooManyRedirects:
      return Capitalised(Origin(record)) + " redirected the request too many times" + kPreviousFileKept;
    case NetworkCause::kRedirectScheme:
      return Capitalised(Origin(record)) + " redirected the request to " + target +
             ", which is not an http or https address" + kPreviousFileKept;
    case NetworkCause::kRedirectInvalid:
      return Capitalised(Origin(record)) + " redirected the request to " + target +
             ", which is not a valid address" + kPreviousFileKept;
    case NetworkCause::kRedirectInsecure:
      return Capitalised(Origin(record)) + " redirected the secure request to " + target +
             ", a plain http address, which Tarvik does not follow" + kPreviousFileKept;
    case NetworkCause::kProxyNoHost:
      return ProxySetting(record) + " names no proxy server." + kProxyFix;
    case NetworkCause::kProxyBadName:
      return ProxySetting(record) + " has a proxy server name that is not valid." + kProxyFix;
    case NetworkCause::kProxyBadPort:
      return ProxySetting(record) + " has a port that is not a number from 1 to 65535." + kProxyFix;
    case NetworkCause::kProxyUnknownKind:
      return ProxySetting(record) +
             " names a kind of proxy that is not supported: it must start with http://, https://, socks4://, "
             "socks4a://, socks5:// or socks5h://, or with the proxy's name." + kProxyFix;
    // Number 0 with kOther passes the check above, and still yields no text.
    case NetworkCause::kOther:
      break;
  }
  return std::nullopt;
}

std::string NetworkText(DWORD number, const NetworkFailure& record) {
  // Must come before the switch, since several causes share a number. A proxy setting without a
  // host carries ERROR_INTERNET_NAME_NOT_RESOLVED and would otherwise read as a failed name
  // look-up.
  if (std::optional<std::string> text = CauseText(number, record)) return *text;
  const std::string where = Where(record);
  switch (number) {
    case ERROR_INTERNET_TIMEOUT:
      // A timeout of zero means that the limit is not known, so no duration is claimed. With 30000
      // ms the sentence says "did not answer for 30 seconds".
      return Capitalised(where) +
             (record.timeout.count() > 0 ? " did not answer for " + Duration(record.timeout) : " did not answer in time") +
             ". The server or the network may be busy or down; try again later.";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      // Through a proxy the failed name is taken to be the proxy's, so the advice turns to the
      // proxy settings. The name stands without its port, which plays no part in a look-up.
      if (record.throughProxy) {
        const std::string name = record.proxyHost.empty() ? "" : " " + record.proxyHost;
        return "The proxy server name" + name +
               " could not be found. Check the proxy settings and the network connection, then try again.";
      }
      return "The server name" + (record.host.empty() ? "" : " " + record.host) +
             " could not be found. Check the network connection, then try again.";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "Could not connect to " + where +
             ". It is not accepting connections or cannot be reached; check the network connection, then try again.";
    // Reset and aborted share one sentence, because for the person both mean an incomplete file.
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
      return "The connection to " + where +
             " closed before the whole file arrived" + kPreviousFileKept + " Try again later.";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "The security certificate of " + CertificateOwner(record) +
             " has expired or is not valid yet. Check the computer's date and time.";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "The security certificate of " + CertificateOwner(record) + " was issued for another name.";
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
      return Capitalised(CertificateOwner(record)) + " asks for a client certificate, which this program cannot give.";
    case ERROR_INTERNET_INVALID_CA:
      return "The security certificate of " + CertificateOwner(record) +
             " is not signed by an authority this computer trusts.";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      // Names the party the client spoke to, since a proxy can itself be the source of a malformed
      // reply.
      return Capitalised(where) +
             " sent a reply that is not valid HTTP" + kPreviousFileKept + " Try again later.";
    case ERROR_HTTP_REDIRECT_FAILED:
      // Reached when the record holds no matching redirect cause, so the wording has to cover more
      // than one possibility.
      return Capitalised(Origin(record)) +
             " redirected the request too many times, or to an address that is not http or https" +
             kPreviousFileKept;
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "A secure connection to " + where +
             " could not be set up. Check the computer's date and time, then try again.";
    case ERROR_INTERNET_DECODING_FAILED:
      return "The reply from " + Origin(record) + " could not be decoded.";
    // Numbers that need no host or proxy in their sentence, the system's own included; the text
    // may be empty.
    default:
      return MessageOf(number);
  }
}

std::string StatusHint(DWORD status) {
  // Single statuses are tested before the ranges, and 500 before 400, because the test for 400 and
  // above would swallow them all. So 503 reads as a server problem, 429 as a request not accepted,
  // and 304 falls to the last line.
  if (status == 407) return "The proxy server asks for a user name and password: give them in the proxy setting.";
  if (status == 404 || status == 410) return "The file is not on the server; check the server address.";
  if (status == 401 || status == 403) return "The server refuses to give the file.";
  if (status >= 500) return "The server has a problem; try again later.";
  if (status >= 400) return "The server did not accept the request.";
  return "The server did not send the file.";
}

std::string StatusText(DWORD status, const NetworkFailure& record) {
  std::string answer = std::to_string(status);
  // The reason can be empty, as HTTP/2 replies carry none; the quotes then hold the number alone.
  if (!record.reason.empty()) answer += " " + record.reason;
  const std::string server = Endpoint(record.host, record.port);
  // Status 404 with reason "Not Found", host example.org, port 80 and path /a gives: The server
  // example.org:80 answered "404 Not Found" for /a; the previous file was kept. The hint for 404
  // follows.
  std::string text = "The server " + (server.empty() ? "" : server + " ") + "answered \"" + answer + "\"";
  if (!record.path.empty()) text += " for " + record.path;
  if (record.throughProxy) text += " (through the proxy)";
  return text + kPreviousFileKept + " " + StatusHint(status);
}
}  // namespace

// PrintableText comes last, on the joined sentence, so that it covers the strings that came from
// servers and settings, such as a redirect target. A new way out of this code needs the same step.
std::string ExplainNetworkFailure(DWORD number, const NetworkFailure& failure) {
  return PrintableText(NetworkText(number, failure));
}

std::string ExplainStatus(DWORD status, const NetworkFailure& failure) {
  return PrintableText(StatusText(status, failure));
}

// The kind tells how to read the number: here it is an error number, while StatusFailureRecord
// stores an HTTP status in the same field.
FailureRecord NetworkFailureRecord(DWORD number, const NetworkFailure& failure) {
  return {FailureRecord::Kind::kNetwork, number, ExplainNetworkFailure(number, failure)};
}

FailureRecord StatusFailureRecord(DWORD status, const NetworkFailure& failure) {
  return {FailureRecord::Kind::kHttpStatus, status, ExplainStatus(status, failure)};
}

}  // namespace tarvik::inet
