// The client's public calls: each checks its handles and arguments, then works on the handle tree.
#include "platform/inet/internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/inet/decimal.h"
#include "platform/inet/handles.h"
#include "platform/inet/reply_head.h"
#include "platform/inet/url_split.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/failure_record.h"

namespace {

using HandleKind = tarvik::inet::HandleType;
using tarvik::ToUtf8;
using tarvik::inet::Checked;
using tarvik::inet::ClientHooks;
using tarvik::inet::InstalledClientHooks;
using tarvik::inet::CloseHandle;
using tarvik::inet::Connection;
using tarvik::inet::FailingCall;
using tarvik::inet::InjectedFailure;
using tarvik::inet::Request;
using tarvik::inet::Server;
using tarvik::inet::Session;
using tarvik::inet::ProxySettings;
using tarvik::inet::RequestDetails;
using tarvik::inet::Transfer;

// A failed set-up is remembered too: later calls return false without trying again.
bool CurlReady() {
  // libcurl is set up once per process, by whichever thread needs it first.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Runs one call; running out of memory fails the call instead of the program.
template <typename Result, typename Body>
Result Guarded(Result failed, Body body) {
  // Only bad_alloc becomes a failure here; any other exception passes on to the caller.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failed;
  }
}

// Null and empty text come out the same, so code after this cannot tell a missing argument from an
// empty one.
std::string Utf8OrEmpty(LPCWSTR text) { return text ? ToUtf8(text) : std::string(); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string UrlFor(const Server& server, std::string_view objectName) {
  const INTERNET_PORT defaultPort = server.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  const INTERNET_PORT port = server.port == INTERNET_INVALID_PORT_NUMBER ? defaultPort : server.port;
  std::string url = server.secure ? "https://" : "http://";
  // A colon marks an IPv6 literal, which Server keeps without brackets. The URL needs them to tell
  // the address from the port: "::1" with port 80 becomes "[::1]:80".
  if (server.host.find(':') != std::string::npos) {
    url += "[" + server.host + "]";
  } else {
    url += server.host;
  }
  url += ":" + std::to_string(port);
  // WinInet names the root "" when a URL has no path; the request line needs "/".
  if (objectName.empty() || objectName.front() != '/') url += '/';
  url += objectName;
  return url;
}

// Splits extra header text into its lines; a line without a name is refused.
bool ParseHeaderLines(LPCWSTR headers, DWORD headersLength, std::vector<std::string>& lines) {
  // No header text is a success that adds no lines, so callers pass their arguments on unchecked.
  if (!headers || headersLength == 0) return true;
  const std::u16string_view wide =
      headersLength == INTERNET_HEADERS_NUL_TERMINATED ? std::u16string_view(headers) : std::u16string_view(headers, headersLength);
  const std::string text = ToUtf8(wide);
  std::size_t position = 0;
  while (position < text.size()) {
    // Either character ends a line, so "A: 1\r\nB: 2" is cut into "A: 1", an empty piece and "B:
    // 2". The empty piece is skipped below, as blank lines are.
    std::size_t end = text.find_first_of("\r\n", position);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(position, end - position);
    // For a last line without a line end this goes one past the text, which ends the loop.
    position = end + 1;
    while (!line.empty() && IsBlank(line.back())) line.pop_back();
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    // The name must be non-empty and free of blanks and control characters up to the colon. A
    // continuation line, which starts with a blank, is therefore refused. Lines accepted before a
    // bad one stay in the vector, so a caller must drop it when this returns false.
    if (colon == 0 || colon == std::string::npos ||
        std::any_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
          // Without the cast, bytes of UTF-8 text would be negative where char is signed and would
          // count as control characters.
          return IsBlank(c) || static_cast<unsigned char>(c) < ' ';
        })) {
      return false;
    }
    lines.push_back(std::move(line));
  }
  return true;
}

// Gathers what one transfer needs from the request and its session. Headers go in a fixed order:
// the request's own, the caller's extra ones, then those added here. A line with nothing after its
// colon makes libcurl leave that header out.
RequestDetails DetailsFor(const Request& request, const Session& session, std::vector<std::string> extraHeaders) {
  RequestDetails details;
  details.url = UrlFor(request.server, request.objectName);
  details.headOnly = request.headOnly;
  details.http10 = request.http10;
  details.followRedirects = (request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  details.userAgent = session.agent;
  details.referrer = request.referrer;
  details.userName = request.server.userName;
  details.password = request.server.password;
  // Copied, not moved, because the same request may be sent again; the extra headers serve this
  // one send and can be moved.
  details.headers = request.acceptHeaders;
  for (std::string& line : extraHeaders) details.headers.push_back(std::move(line));
  if (request.flags & INTERNET_FLAG_PRAGMA_NOCACHE) {
    // Both, so that HTTP/1.0 and HTTP/1.1 caches on the way go to the origin server.
    details.headers.emplace_back("Pragma: no-cache");
    details.headers.emplace_back("Cache-Control: no-cache");
  }
  // libcurl's own proxy keep-alive header says nothing HTTP/1.1 does not already say.
  details.headers.emplace_back("Proxy-Connection:");
  return details;
}

// Sends the request and waits for the final reply's head. A failure sets the last error,
// with a record of what the transfer worked on, and returns false.
bool Send(Request& request, std::vector<std::string> extraHeaders) {
  // The walk up the parents takes one step for a request from InternetOpenUrlW and two for one
  // from HttpOpenRequestW, which has a connection in between.
  Session* session = request.OwningSession();
  if (!session || !session->multi) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The old reply goes before the new attempt. If that fails, the request has no transfer, and
  // later queries and reads report a wrong handle state instead of answering from the old reply.
  request.transfer.reset();
  auto transfer = std::make_unique<Transfer>(session->multi.get(), session->proxy, DetailsFor(request, *session, std::move(extraHeaders)));
  const DWORD error = transfer->WaitForReply();
  if (error != ERROR_SUCCESS) {
    // The record has to be made here, while the failed transfer still exists; it is freed on
    // return.
    RecordFailure(transfer->FailureFor(error));
    return false;
  }
  // Only a transfer whose reply head has arrived gets stored, so elsewhere a non-null transfer
  // means that there is a head to query.
  request.transfer = std::move(transfer);
  return true;
}

// Reads a number with blanks allowed around it, and writes value only on success. " 1234 " gives
// 1234, while "00000001234" is refused for its eleven digits.
bool ParseDecimal(std::string_view text, DWORD& value) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // Ten digits at most, leading zeros counted, as the handheld reads a number.
  if (text.size() > 10) return false;
  const std::optional<DWORD> number = tarvik::inet::DecimalValue<DWORD>(text);
  if (!number) return false;
  value = *number;
  return true;
}

// What a query level tells of a reply head, or none with the last error set.
std::optional<std::string> QueriedValue(const tarvik::inet::ReplyHead& head, DWORD level, DWORD occurrence) {
  // The status line and the raw head have one answer each and ignore the occurrence. A header may
  // be absent, or have fewer occurrences than asked for; value then stays empty and gets the
  // shared error after the switch.
  std::optional<std::string> value;
  switch (level) {
    case HTTP_QUERY_STATUS_CODE:
      value = std::to_string(head.status);
      break;
    case HTTP_QUERY_STATUS_TEXT:
      value = head.reason;
      break;
    case HTTP_QUERY_VERSION:
      value = head.version;
      break;
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      value = tarvik::inet::RawHead(head);
      break;
    case HTTP_QUERY_CONTENT_TYPE:
      value = tarvik::inet::HeaderValue(head, "Content-Type", occurrence);
      break;
    case HTTP_QUERY_CONTENT_LENGTH:
      value = tarvik::inet::HeaderValue(head, "Content-Length", occurrence);
      break;
    case HTTP_QUERY_LOCATION:
      value = tarvik::inet::HeaderValue(head, "Location", occurrence);
      break;
    default:
      // Returned at once, so that the header-not-found error below does not replace this one.
      SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
      return std::nullopt;
  }
  if (!value) SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
  return value;
}

// Answers a query as a DWORD; the buffer length is in bytes.
BOOL CopyNumber(const std::string& value, LPVOID buffer, DWORD* bufferLength) {
  DWORD number = 0;
  // Parsing comes before the buffer check, so text that is no number is reported as a bad query
  // even to a caller who only asks for the size.
  if (!ParseDecimal(value, number)) {
    SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
    return FALSE;
  }
  // A null buffer is the way to ask for the size; it gets the same answer as one that is too
  // small.
  if (!buffer || *bufferLength < sizeof number) {
    *bufferLength = sizeof number;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Copied bytewise, since nothing says that the caller's buffer is aligned for a DWORD.
  std::memcpy(buffer, &number, sizeof number);
  *bufferLength = sizeof number;
  return TRUE;
}

// Answers a query as UTF-16 text with its NUL; on success the length leaves the NUL out.
BOOL CopyText(const std::string& value, LPVOID buffer, DWORD* bufferLength) {
  const std::u16string wide = tarvik::FromUtf8(value);
  // Counted in bytes with the NUL: "OK" needs (2 + 1) * 2 = 6. A buffer that is too small gets 6
  // back as its length, and a successful copy reports 4.
  const std::size_t needed = (wide.size() + 1) * sizeof(WCHAR);
  if (!buffer || *bufferLength < needed) {
    *bufferLength = static_cast<DWORD>(needed);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, wide.c_str(), needed);
  *bufferLength = static_cast<DWORD>(wide.size() * sizeof(WCHAR));
  return TRUE;
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
  return Guarded<HINTERNET>(nullptr, [&]() -> HINTERNET {
    // Comes before the argument checks, so an injected error is the one the caller sees;
    // InjectedFailure has already set it.
    if (InjectedFailure(FailingCall::kInternetOpen)) return nullptr;
    // Every call blocks; there is no asynchronous mode to offer.
    if (flags & INTERNET_FLAG_ASYNC) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    ProxySettings proxySettings;
    switch (accessType) {
      case INTERNET_OPEN_TYPE_PRECONFIG:
        proxySettings = ProxySettings::FromDesktop();
        break;
      case INTERNET_OPEN_TYPE_DIRECT:
        // The settings stay as default-built, which means no proxy.
        break;
      case INTERNET_OPEN_TYPE_PROXY: {
        // One proxy for all schemes; the per-scheme "http=..." form is not offered.
        const std::string proxyName = Utf8OrEmpty(proxy);
        if (proxyName.empty() || proxyName.find('=') != std::string::npos) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return nullptr;
        }
        proxySettings = ProxySettings::Fixed(proxyName, Utf8OrEmpty(proxyBypass));
        break;
      }
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // libcurl has to be set up before the first multi handle is made. The arguments are checked
    // earlier, so a refused call does not start it.
    if (!CurlReady()) {
      SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
      return nullptr;
    }
    tarvik::inet::UniqueCurlMulti multi(curl_multi_init());
    if (!multi) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // The session takes over the multi handle, and the caller owns the session until
    // InternetCloseHandle.
    return new Session(Utf8OrEmpty(agent), std::move(proxySettings), std::move(multi));
  });
}

HINTERNET InternetConnectW(HINTERNET session, LPCWSTR server, INTERNET_PORT port, LPCWSTR user, LPCWSTR password,
                           DWORD service, DWORD flags, DWORD_PTR) {
  return Guarded<HINTERNET>(nullptr, [&]() -> HINTERNET {
    if (InjectedFailure(FailingCall::kInternetConnect)) return nullptr;
    Session* owner = Checked<Session>(session, HandleKind::kSession);
    if (!owner) return nullptr;
    if (!server || service != INTERNET_SERVICE_HTTP) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    Server target;
    target.secure = (flags & INTERNET_FLAG_SECURE) != 0;
    std::u16string_view host(server);
    // Server keeps an IPv6 literal bare, and UrlFor puts the brackets back: "[::1]" is stored as
    // "::1". The size test leaves "[]" as it is for IsUsableHost to judge.
    if (host.size() > 2 && host.front() == u'[' && host.back() == u']') host = host.substr(1, host.size() - 2);
    if (!tarvik::inet::IsUsableHost(host)) {
      SetLastError(ERROR_INTERNET_INVALID_URL);
      return nullptr;
    }
    target.host = ToUtf8(host);
    // Port 0 is stored as given. UrlFor picks 80 or 443 when the request is sent, because
    // HttpOpenRequestW may still turn the request to https.
    target.port = port;
    target.userName = Utf8OrEmpty(user);
    target.password = Utf8OrEmpty(password);
    return new Connection(owner, std::move(target));
  });
}

HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version, LPCWSTR referrer,
                           LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR) {
  return Guarded<HINTERNET>(nullptr, [&]() -> HINTERNET {
    if (InjectedFailure(FailingCall::kHttpOpenRequest)) return nullptr;
    Connection* owner = Checked<Connection>(connection, HandleKind::kConnection);
    if (!owner) return nullptr;

    // Tarvik only reads: requests with a body are not offered.
    const std::u16string_view method = verb ? std::u16string_view(verb) : std::u16string_view();
    const std::u16string_view httpVersion = version ? std::u16string_view(version) : std::u16string_view();
    // A null or empty verb means GET, and a null or empty version means HTTP/1.1. The comparison
    // is exact, so "get" is refused.
    if ((!method.empty() && method != u"GET" && method != u"HEAD") ||
        (!httpVersion.empty() && httpVersion != u"HTTP/1.1" && httpVersion != u"HTTP/1.0")) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }

    std::string accept;
    // The list ends at a null entry, and a null list has no entries. "text/html" and "image/png"
    // join into "text/html, image/png" for a single header line.
    for (LPCWSTR* type = acceptTypes; type && *type; ++type) {
      if (!accept.empty()) accept += ", ";
      accept += ToUtf8(*type);
    }

    // A copy, so that switching this request to https leaves the connection and its other requests
    // alone.
    Server target = owner->server;
    // The flag can only add https: a request opened without it on a secure connection stays
    // secure.
    if (flags & INTERNET_FLAG_SECURE) target.secure = true;
    auto request = std::make_unique<Request>(owner, std::move(target));
    request->objectName = Utf8OrEmpty(objectName);
    request->headOnly = method == u"HEAD";
    request->http10 = httpVersion == u"HTTP/1.0";
    request->referrer = Utf8OrEmpty(referrer);
    // Without accept types the request names none, rather than libcurl's "*/*".
    request->acceptHeaders.push_back(accept.empty() ? std::string("Accept:") : "Accept: " + accept);
    request->flags = flags;
    if (ClientHooks* hooks = InstalledClientHooks()) hooks->RequestOpened(flags);
    return request.release();
  });
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Request* target = Checked<Request>(request, HandleKind::kRequest);
    if (!target) return FALSE;
    // A pointer with length 0 counts as no body and is let through.
    if (optional && optionalLength > 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::vector<std::string> extraHeaders;
    if (!ParseHeaderLines(headers, headersLength, extraHeaders)) {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    // The extra headers go with this send only; they are not kept on the request.
    return Send(*target, std::move(extraHeaders)) ? TRUE : FALSE;
  });
}

HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR) {
  return Guarded<HINTERNET>(nullptr, [&]() -> HINTERNET {
    Session* owner = Checked<Session>(session, HandleKind::kSession);
    if (!owner) return nullptr;
    if (!url) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The split parts are ranges within this text, so each is read back through the same view.
    const std::u16string_view text(url);
    tarvik::inet::SplitUrlParts parts;
    if (const DWORD error = tarvik::inet::SplitUrl(text, parts); error) {
      SetLastError(error);
      return nullptr;
    }
    // A URL may split well and still have a scheme that cannot be fetched here, such as ftp.
    if (parts.schemeNumber != INTERNET_SCHEME_HTTP && parts.schemeNumber != INTERNET_SCHEME_HTTPS) {
      SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
      return nullptr;
    }
    std::vector<std::string> extraHeaders;
    if (!ParseHeaderLines(headers, headersLength, extraHeaders)) {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return nullptr;
    }

    Server target;
    // The URL's scheme alone decides this; INTERNET_FLAG_SECURE in the flags has no effect here.
    target.secure = parts.schemeNumber == INTERNET_SCHEME_HTTPS;
    target.host = ToUtf8(parts.hostName.In(text));
    target.port = parts.port;
    target.userName = ToUtf8(parts.userName.In(text));
    target.password = ToUtf8(parts.password.In(text));
    if (!tarvik::inet::IsUsableHost(parts.hostName.In(text))) {
      SetLastError(ERROR_INTERNET_INVALID_URL);
      return nullptr;
    }

    // Hangs directly below the session with no connection in between, so the caller has just this
    // one handle to close.
    auto request = std::make_unique<Request>(owner, std::move(target));
    // The split keeps a query apart from the path, but the request line needs both: "/list" and
    // "?page=2" become "/list?page=2". No Accept line is set on this request, so libcurl sends its
    // own.
    request->objectName = ToUtf8(parts.urlPath.In(text)) + ToUtf8(parts.extraInfo.In(text));
    request->flags = flags;
    // Called before the send, so the hooks learn the flags even of a request that then fails.
    if (ClientHooks* hooks = InstalledClientHooks()) hooks->RequestOpened(flags);
    // The constructor has already listed the request under the session. A failed one therefore
    // goes through CloseHandle, which takes it off that list before freeing it.
    if (!Send(*request, std::move(extraHeaders))) {
      // Closing the handle keeps the failure's last error and record.
      CloseHandle(request.release());
      return nullptr;
    }
    return request.release();
  });
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Request* target = Checked<Request>(request, HandleKind::kRequest);
    if (!target) return FALSE;
    if (!bufferLength) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The request was not sent yet, or its latest send failed.
    if (!target->transfer) {
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    // One number carries both the modifiers and the level: 0x20000005 splits into
    // HTTP_QUERY_FLAG_NUMBER and 5, the content length.
    const DWORD modifiers = infoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
    if (modifiers & ~HTTP_QUERY_FLAG_NUMBER) {
      SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
      return FALSE;
    }

    const DWORD level = infoLevel & HTTP_QUERY_HEADER_MASK;
    // Occurrences count from 0, which is also what a null index asks for.
    const std::optional<std::string> value = QueriedValue(target->transfer->Head(), level, index ? *index : 0);
    if (!value) return FALSE;
    const BOOL copied = (modifiers & HTTP_QUERY_FLAG_NUMBER) ? CopyNumber(*value, buffer, bufferLength)
                                                             : CopyText(*value, buffer, bufferLength);
    if (!copied) return FALSE;
    // A status that is no success is what the caller reports next: keep what it came from.
    const long status = target->transfer->Head().status;
    // The query itself still succeeds: a 404 is copied out and the call returns TRUE. With
    // redirects turned off, a 302 leaves a record as well.
    if (level == HTTP_QUERY_STATUS_CODE && (status < 200 || status > 299)) {
      RecordFailure(target->transfer->StatusFailure());
    }
    // Only a header's query moves on to its next occurrence.
    const bool isHeader = level == HTTP_QUERY_CONTENT_TYPE || level == HTTP_QUERY_CONTENT_LENGTH || level == HTTP_QUERY_LOCATION;
    // Reached only after a successful copy. A caller whose buffer was too small can call again
    // with a larger one and get the same occurrence.
    if (isHeader && index) ++*index;
    return TRUE;
  });
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Request* source = Checked<Request>(file, HandleKind::kRequest);
    if (!source) return FALSE;
    // A null buffer is accepted only when no bytes are asked for.
    if (!bytesRead || (!buffer && bytesToRead > 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *bytesRead = 0;
    if (!source->transfer) {
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    std::size_t copied = 0;
    // The count is handed over before the error is looked at, so the caller also learns of bytes
    // that Read counted before it failed.
    const DWORD error = source->transfer->Read(static_cast<char*>(buffer), bytesToRead, copied);
    *bytesRead = static_cast<DWORD>(copied);
    if (error) {
      // The transfer stays on the request after a failed read, so the reply's head can still be
      // queried.
      RecordFailure(source->transfer->FailureFor(error));
      return FALSE;
    }
    return TRUE;
  });
}

BOOL InternetCloseHandle(HINTERNET handle) {
  // Only null is refused. A handle disabled by the closing of one above it must still be accepted,
  // because this call is what frees it.
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The hooks are told first, as the kind is read from the handle and CloseHandle frees it.
  if (ClientHooks* hooks = InstalledClientHooks()) hooks->HandleClosed(handle->kind);
  CloseHandle(handle);
  return TRUE;
}
