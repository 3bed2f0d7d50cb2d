#include "platform/windows/failure_record.h"

#include <cstdio>
#include <optional>

#include "platform/text/ascii.h"
#include "platform/text/printable.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/last_error.h"

namespace {

thread_local std::optional<FailureRecord> latest_record;

using Cause = FailureRecord::FileCause;

// The plain-words text of an error number that needs no subject, as the system's own
// message table gives it. The HTTP client's numbers are listed by value: this layer knows
// the message table, not the client.
const char* MessageOf(DWORD number) {
  switch (number) {
    case ERROR_FILE_NOT_FOUND: return "The file could not be found.";
    case ERROR_PATH_NOT_FOUND: return "The folder could not be found.";
    case ERROR_TOO_MANY_OPEN_FILES: return "Too many files are open at once.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is not valid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "There is not enough memory to finish this.";
    case ERROR_WRITE_FAULT: return "The disk could not be written.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "The disk is full.";
    case ERROR_INSUFFICIENT_BUFFER: return "The buffer is too small for the answer.";
    case ERROR_INVALID_NAME: return "The file or folder name is not valid.";
    case ERROR_FILENAME_EXCED_RANGE: return "The file name or path is too long.";
    case ERROR_IO_DEVICE: return "The device could not be read or written.";
    case ERROR_CANNOT_FIND_WND_CLASS: return "The window class could not be found.";
    case 12002: return "The server did not answer in time. Try again later.";
    case 12004: return "The HTTP client failed inside. Try again; if it keeps failing, restart the program.";
    case 12005: return "The address is not a valid URL.";
    case 12006: return "Only http and https addresses can be opened.";
    case 12007: return "The server name could not be found. Check the network connection, then try again.";
    case 12017: return "The request was cancelled.";
    case 12018: return "The handle is of the wrong type for this call.";
    case 12019: return "The handle is not in the state this call needs.";
    case 12029: return "Could not connect to the server. Check the network connection, then try again.";
    case 12030:
    case 12031: return "The connection closed before the whole file arrived; the previous file was kept. Try again later.";
    case 12037: return "The server's security certificate has expired or is not valid yet. Check the computer's date and time.";
    case 12038: return "The server's security certificate was issued for another name.";
    case 12044: return "The server asks for a client certificate, which this program cannot give.";
    case 12045: return "The server's security certificate is not signed by an authority this computer trusts.";
    case 12150: return "The reply has no such header.";
    case 12152: return "The server sent a reply that is not valid HTTP. Try again later.";
    case 12153: return "The header text is not valid.";
    case 12154: return "The query for reply information is not valid.";
    case 12156: return "The server redirected the request too many times, or to an address that is not http or https.";
    case 12157: return "A secure connection to the server could not be set up. Check the computer's date and time, then try again.";
    case 12175: return "The reply could not be decoded.";
    default: return nullptr;
  }
}

// "host:port", with an IPv6 literal in brackets; "" without a host.
std::string Endpoint(const std::string& host, unsigned port) {
  if (host.empty()) return "";
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 0) text += ":" + std::to_string(port);
  return text;
}

// The proxy a request went through, as a sentence names it.
std::string ProxyServer(const FailureRecord& record) {
  const std::string proxy = Endpoint(record.proxyHost, record.proxyPort);
  return proxy.empty() ? "a proxy server" : "the proxy server " + proxy;
}

// The thing a failure on the way to the server names: the server, or the proxy the request
// went through, which is the only one the client spoke to.
std::string Where(const FailureRecord& record) {
  if (record.throughProxy) return ProxyServer(record);
  const std::string server = Endpoint(record.host, record.port);
  return server.empty() ? "the server" : server;
}

// The thing a failure in what the server sent names: the server, even when a proxy carried
// its reply.
std::string Origin(const FailureRecord& record) {
  const std::string server = Endpoint(record.host, record.port);
  std::string text = server.empty() ? "the server" : "the server " + server;
  if (record.throughProxy) text += " (through " + ProxyServer(record) + ")";
  return text;
}

// A certificate is the server's own when the proxy only tunnels to it; an https proxy has one too.
std::string CertificateOwner(const FailureRecord& record) {
  const bool secureProxy = tarvik::text::EqualsIgnoringCase(std::string_view(record.proxySetting).substr(0, 8), "https://");
  return record.throughProxy && !secureProxy ? Origin(record) : Where(record);
}

// The proxy setting as the person wrote it: "http_proxy=VALUE".
std::string ProxySetting(const FailureRecord& record) {
  std::string setting = record.proxySettingName;
  if (!record.proxySetting.empty()) setting += (setting.empty() ? "" : "=") + record.proxySetting;
  return setting.empty() ? "The proxy setting" : "The proxy setting " + setting;
}

// A sentence that starts with our own "the" or "a" starts with a capital; one that starts with
// a host name keeps the name as it is.
std::string Capitalised(std::string text) {
  if (text.starts_with("the ") || text.starts_with("a ")) text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// "30 seconds", "1 second", "0.3 seconds".
std::string Duration(std::chrono::milliseconds time) {
  const long long ms = time.count();
  if (ms == 1000) return "1 second";
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld seconds", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.3g seconds", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

constexpr const char* kProxyFix = " Correct it or unset it, then try again.";

// The number that each cause of a network failure comes with.
DWORD NumberOfCause(FailureRecord::NetworkCause cause) {
  using NetworkCause = FailureRecord::NetworkCause;
  switch (cause) {
    case NetworkCause::kWebPage: return 12152;
    case NetworkCause::kTooManyRedirects:
    case NetworkCause::kRedirectScheme:
    case NetworkCause::kRedirectInvalid:
    case NetworkCause::kRedirectInsecure: return 12156;
    case NetworkCause::kProxyNoHost:
    case NetworkCause::kProxyBadName:
    case NetworkCause::kProxyBadPort:
    case NetworkCause::kProxyUnknownKind: return 12007;
    case NetworkCause::kOther: break;
  }
  return 0;
}

// The failures whose cause the record knows better than the number does.
std::optional<std::string> CauseText(DWORD number, const FailureRecord& record) {
  using NetworkCause = FailureRecord::NetworkCause;
  if (number != NumberOfCause(record.networkCause)) return std::nullopt;
  const std::string target = record.redirectTarget.empty() ? "an address" : record.redirectTarget;
  switch (record.networkCause) {
    case NetworkCause::kWebPage:
      return Capitalised(Origin(record)) +
             " sent a web page instead of the file, for example a network's sign-in page; the previous file was "
             "kept. Sign in to the network with a web browser, then try again.";
    case NetworkCause::kTooManyRedirects:
      return Capitalised(Origin(record)) + " redirected the request too many times; the previous file was kept.";
    case NetworkCause::kRedirectScheme:
      return Capitalised(Origin(record)) + " redirected the request to " + target +
             ", which is not an http or https address; the previous file was kept.";
    case NetworkCause::kRedirectInvalid:
      return Capitalised(Origin(record)) + " redirected the request to " + target +
             ", which is not a valid address; the previous file was kept.";
    case NetworkCause::kRedirectInsecure:
      return Capitalised(Origin(record)) + " redirected the secure request to " + target +
             ", a plain http address, which Tarvik does not follow; the previous file was kept.";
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
    case NetworkCause::kOther:
      break;
  }
  return std::nullopt;
}

std::string NetworkText(DWORD number, const FailureRecord& record) {
  if (std::optional<std::string> text = CauseText(number, record)) return *text;
  const std::string where = Where(record);
  switch (number) {
    case 12002:
      return Capitalised(where) +
             (record.timeout.count() > 0 ? " did not answer for " + Duration(record.timeout) : " did not answer in time") +
             ". The server or the network may be busy or down; try again later.";
    case 12007:
      if (record.throughProxy) {
        const std::string name = record.proxyHost.empty() ? "" : " " + record.proxyHost;
        return "The proxy server name" + name +
               " could not be found. Check the proxy settings and the network connection, then try again.";
      }
      return "The server name" + (record.host.empty() ? "" : " " + record.host) +
             " could not be found. Check the network connection, then try again.";
    case 12029:
      return "Could not connect to " + where +
             ". It is not accepting connections or cannot be reached; check the network connection, then try again.";
    case 12030:
    case 12031:
      return "The connection to " + where +
             " closed before the whole file arrived; the previous file was kept. Try again later.";
    case 12037:
      return "The security certificate of " + CertificateOwner(record) +
             " has expired or is not valid yet. Check the computer's date and time.";
    case 12038:
      return "The security certificate of " + CertificateOwner(record) + " was issued for another name.";
    case 12044:
      return Capitalised(CertificateOwner(record)) + " asks for a client certificate, which this program cannot give.";
    case 12045:
      return "The security certificate of " + CertificateOwner(record) +
             " is not signed by an authority this computer trusts.";
    case 12152:
      return Capitalised(where) +
             " sent a reply that is not valid HTTP; the previous file was kept. Try again later.";
    case 12156:
      return Capitalised(Origin(record)) +
             " redirected the request too many times, or to an address that is not http or https; the previous "
             "file was kept.";
    case 12157:
      return "A secure connection to " + where +
             " could not be set up. Check the computer's date and time, then try again.";
    case 12175:
      return "The reply from " + Origin(record) + " could not be decoded.";
    default: {
      const char* text = MessageOf(number);
      return text ? text : "";
    }
  }
}

std::string StatusHint(DWORD status) {
  if (status == 407) return "The proxy server asks for a user name and password: give them in the proxy setting.";
  if (status == 404 || status == 410) return "The file is not on the server; check the server address.";
  if (status == 401 || status == 403) return "The server refuses to give the file.";
  if (status >= 500) return "The server has a problem; try again later.";
  if (status >= 400) return "The server did not accept the request.";
  return "The server did not send the file.";
}

std::string StatusText(DWORD status, const FailureRecord& record) {
  std::string answer = std::to_string(status);
  if (!record.reason.empty()) answer += " " + record.reason;
  const std::string server = Endpoint(record.host, record.port);
  std::string text = "The server " + (server.empty() ? "" : server + " ") + "answered \"" + answer + "\"";
  if (!record.path.empty()) text += " for " + record.path;
  if (record.throughProxy) text += " (through the proxy)";
  return text + "; the previous file was kept. " + StatusHint(status);
}

// What follows a missing root or folder: the file tree's word on how the root
// was chosen, or a plain one when the record came without it.
std::string RootHint(const FailureRecord& record) {
  return record.rootAdvice.empty() ? "Connect the handheld, then try again." : record.rootAdvice;
}

std::string FileText(DWORD number, const FailureRecord& record) {
  const std::string tried = "Could not write " + (record.hostPath.empty() ? "the file" : record.hostPath);
  const std::string folder = record.missingFolder.empty() ? "" : " " + record.missingFolder;
  switch (record.cause) {
    case Cause::kNoDeviceRoot:
      return "No folder stands for the handheld. " + RootHint(record);
    case Cause::kMissingRoot:
      return tried + ": the device root folder" + folder + " does not exist. " + RootHint(record);
    case Cause::kMissingFolder:
      return tried + ": " + (folder.empty() ? "a folder on the way" : "the folder" + folder) + " does not exist. " +
             RootHint(record);
    case Cause::kReadOnly:
      return tried + ": the file or its folder is read-only; the previous file was kept. Make it writable, then "
                     "try again.";
    case Cause::kLink:
      return tried + ": a folder on the way is a symbolic link, and links below the device root are refused. "
                     "Put a real folder in its place, or point TARVIK_DEVICE_ROOT at a tree without links.";
    case Cause::kIsFolder:
      return tried + ": a folder of that name is in the way.";
    case Cause::kDiskFull:
      return tried + ": the disk is full; the previous file was kept. Free some space, then try again.";
    case Cause::kOther:
      break;
  }
  const char* text = MessageOf(number);
  return text ? tried + ": " + text : tried + ".";
}

// The decimal number at the end of a message, as "%lu" puts it there.
std::optional<DWORD> TrailingNumber(std::u16string_view message) {
  std::size_t start = message.size();
  while (start > 0 && message[start - 1] >= u'0' && message[start - 1] <= u'9') --start;
  const std::size_t digits = message.size() - start;
  if (digits == 0 || digits > 10) return std::nullopt;
  unsigned long long value = 0;
  for (std::size_t i = start; i < message.size(); ++i) value = value * 10 + (message[i] - u'0');
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(value);
}

}  // namespace

void RecordFailure(FailureRecord record) {
  if (record.kind != FailureRecord::Kind::kHttpStatus) SetLastError(record.number);
  latest_record = std::move(record);
}

const FailureRecord* LatestFailureRecord() { return latest_record ? &*latest_record : nullptr; }

void ForgetFailureRecord() { latest_record.reset(); }

std::u16string ExplainFailure(DWORD number, const FailureRecord* record) {
  std::string text;
  if (!record) {
    const char* message = MessageOf(number);
    if (message) text = message;
  } else {
    switch (record->kind) {
      case FailureRecord::Kind::kNetwork:
        text = NetworkText(number, *record);
        break;
      case FailureRecord::Kind::kHttpStatus:
        text = StatusText(number, *record);
        break;
      case FailureRecord::Kind::kFile:
        text = FileText(number, *record);
        break;
    }
  }
  // The record's text came from a server or the environment: no control of it may reach a
  // terminal, a message box or the journal.
  return tarvik::FromUtf8(tarvik::PrintableText(text));
}

std::u16string TakeFailureExplanation(std::u16string_view message) {
  const std::optional<DWORD> shown = TrailingNumber(message);
  const DWORD number = shown.value_or(GetLastError());
  if (number == ERROR_SUCCESS) return {};
  const FailureRecord* record = LatestFailureRecord();
  // A status is no last-error code: only a message that shows it may take its record.
  const bool recordMatches =
      record && record->number == number && (shown || record->kind != FailureRecord::Kind::kHttpStatus);
  // Without its record a number is explained only while it is the thread's last error:
  // a status or a count that happens to look like an error number is not one.
  if (!recordMatches && number != GetLastError()) return {};
  std::u16string text = ExplainFailure(number, recordMatches ? record : nullptr);
  if (recordMatches) ForgetFailureRecord();
  return text;
}
