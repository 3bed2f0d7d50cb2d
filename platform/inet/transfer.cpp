#include "platform/inet/transfer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/inet/body_length.h"
#include "platform/inet/connection_pool.h"
#include "platform/inet/curl_errors.h"
#include "platform/inet/decimal.h"
#include "platform/inet/internet.h"
#include "platform/text/ascii.h"
#include "platform/windows/run_ending.h"

namespace tarvik::inet {
namespace {

// libcurl's receive buffer, and how many body bytes may wait for the reader before the
// transfer pauses. Together they bound what a transfer holds to a few blocks.
constexpr long kReceiveBufferSize = 64 * 1024;
constexpr std::size_t kPauseThreshold = 64 * 1024;

constexpr int kMaxRedirects = 10;

// The newest transfer whose reply head is in and that is still open, for AnnouncedBodyLength.
// The client belongs to one thread at a time, and so does this.
const Transfer* gNewestReply = nullptr;

// The longest a wait for libcurl lasts before the client checks its own clocks again.
constexpr std::chrono::milliseconds kLongestPoll{1000};

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Lowercase(std::string text) {
  for (char& c : text) {
    c = text::AsciiLower(c);
  }
  return text;
}

// The scheme, host and port of an absolute URL, as libcurl itself will read them.
struct HopTarget {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;

  std::string Origin() const { return scheme + "://" + host + ":" + port; }
};

std::string UrlPartText(CURLU* url, CURLUPart part, unsigned flags, CURLUcode& result) {
  char* text = nullptr;
  result = curl_url_get(url, part, &text, flags);
  const UniqueCurlText owned(text);
  return (result == CURLUE_OK && owned) ? std::string(owned.get()) : std::string();
}

DWORD ReadHopTarget(const std::string& url, HopTarget& target) {
  const UniqueCurlUrl handle(curl_url());
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  const CURLUcode set = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (set == CURLUE_UNSUPPORTED_SCHEME) return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  if (set == CURLUE_OUT_OF_MEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  if (set != CURLUE_OK) return ERROR_INTERNET_INVALID_URL;

  CURLUcode scheme = CURLUE_OK;
  CURLUcode host = CURLUE_OK;
  CURLUcode port = CURLUE_OK;
  target.scheme = Lowercase(UrlPartText(handle.get(), CURLUPART_SCHEME, 0, scheme));
  target.host = Lowercase(UrlPartText(handle.get(), CURLUPART_HOST, 0, host));
  target.port = UrlPartText(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port);
  CURLUcode path = CURLUE_OK;
  target.path = UrlPartText(handle.get(), CURLUPART_PATH, 0, path);
  if (scheme != CURLUE_OK || host != CURLUE_OK || port != CURLUE_OK || target.host.empty()) {
    return ERROR_INTERNET_INVALID_URL;
  }
  return ERROR_SUCCESS;
}

// Whether a redirect from one URL to the next would carry the request from https to plain
// http, where anyone on the path could read and change what comes back.
bool LeavesTheSecureChannel(const std::string& from, const std::string& to) {
  HopTarget origin;
  HopTarget target;
  if (ReadHopTarget(from, origin) != ERROR_SUCCESS || ReadHopTarget(to, target) != ERROR_SUCCESS) return false;
  return origin.scheme == "https" && target.scheme != "https";
}

bool IsHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Why a redirect's target is refused: it names another scheme, or it is no URL at all.
NetworkCause RedirectRefusalCause(DWORD unreadable, const std::string& scheme) {
  const bool otherScheme =
      unreadable == ERROR_INTERNET_UNRECOGNIZED_SCHEME || (!scheme.empty() && !IsHttpScheme(scheme));
  return otherScheme ? NetworkCause::kRedirectScheme : NetworkCause::kRedirectInvalid;
}

NetworkCause CauseOfProxyFault(ProxySettingFault fault) {
  return fault == ProxySettingFault::kNoHost    ? NetworkCause::kProxyNoHost
         : fault == ProxySettingFault::kBadName ? NetworkCause::kProxyBadName
         : fault == ProxySettingFault::kBadPort ? NetworkCause::kProxyBadPort
                                                : NetworkCause::kProxyUnknownKind;
}

// Sets options one after another and keeps the first failure.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}

  template <typename Value>
  void operator()(CURLoption option, Value value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(easy_, option, value);
  }

  CURLcode Result() const { return result_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

namespace {

Timeouts TimeoutsNow() {
  ClientHooks* hooks = InstalledClientHooks();
  return hooks ? hooks->TimeoutsFor(kDefaultTimeouts) : kDefaultTimeouts;
}

}  // namespace

Transfer::Transfer(CURLM* multi, const ProxySettings& proxy, RequestDetails details)
    : multi_(multi), proxy_(proxy), request_(std::move(details)), timeouts_(TimeoutsNow()) {
  if (ClientHooks* hooks = InstalledClientHooks()) hooks->TransferStarted(timeouts_);
  body_.resize(kPauseThreshold + static_cast<std::size_t>(kReceiveBufferSize));
  for (const std::string& line : request_.headers) {
    // A failed append leaves the list as it was, still owned here.
    curl_slist* extended = curl_slist_append(headerList_.get(), line.c_str());
    if (!extended) {
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return;
    }
    (void)headerList_.release();
    headerList_.reset(extended);
  }
  HopTarget first;
  if (ReadHopTarget(request_.url, first) == ERROR_SUCCESS) firstOrigin_ = first.Origin();
  StartHop(request_.url, false);
}

Transfer::~Transfer() {
  if (gNewestReply == this) gNewestReply = nullptr;
  ReleaseEasy();
}

void Transfer::ReleaseEasy() {
  if (!easy_) return;
  // Removal only fails for a handle that is not in the multi handle, which cannot be here.
  if (easyInMulti_) curl_multi_remove_handle(multi_, easy_.get());
  easyInMulti_ = false;
  easy_.reset();
}

void Transfer::Fail(DWORD error) {
  if (!error_) error_ = error;
  finished_ = true;
  ReleaseEasy();
}

void Transfer::StartHop(const std::string& url, bool isRedirect) {
  HopTarget target;
  const DWORD unreadable = ReadHopTarget(url, target);
  const bool spoken = !unreadable && IsHttpScheme(target.scheme);
  if (isRedirect && !spoken) {
    // The hop that sent the redirect stays the one that the failure names.
    RefuseRedirect(url, RedirectRefusalCause(unreadable, target.scheme));
    return;
  }
  ResetHop(url);
  if (!spoken) {
    Fail(unreadable ? unreadable : ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return;
  }
  hopHost_ = target.host;
  hopPort_ = target.port;
  hopPath_ = target.path;
  // Credentials go only to the server they were given for, not to where it redirects.
  const bool sendCredentials = !request_.userName.empty() && target.Origin() == firstOrigin_;
  if (const DWORD error = OpenHop(url, target.scheme, sendCredentials); error) Fail(error);
}

void Transfer::RefuseRedirect(const std::string& url, NetworkCause cause) {
  cause_ = cause;
  refusedTarget_ = url;
  Fail(ERROR_HTTP_REDIRECT_FAILED);
}

void Transfer::ResetHop(const std::string& url) {
  hopUrl_ = url;
  connected_ = false;
  headComplete_ = false;
  redirectPending_ = false;
  finished_ = false;
  paused_ = false;
  error_ = 0;
  head_ = ReplyHead{};
  readPos_ = writePos_ = 0;
  errorText_[0] = '\0';

  hopHost_.clear();
  hopPort_.clear();
  hopPath_.clear();
  hopProxy_.clear();
  hopProxySetting_.clear();
}

DWORD Transfer::OpenHop(const std::string& url, const std::string& scheme, bool sendCredentials) {
  if (const DWORD error = ChooseProxy(url, scheme); error) return error;
  if (const DWORD error = CheckHopProxySetting(); error) return error;
  if (const DWORD error = RefuseReservedName(); error) return error;
  return AddEasy(url, sendCredentials);
}

DWORD Transfer::ChooseProxy(const std::string& url, const std::string& scheme) {
  const std::optional<std::string> chosen = proxy_.ProxyFor(url, scheme, hopHost_);
  if (!chosen) return ERROR_INTERNET_OPERATION_CANCELLED;
  hopProxy_ = *chosen;
  hopProxySetting_ = proxy_.SettingNameFor(scheme);
  return ERROR_SUCCESS;
}

DWORD Transfer::CheckHopProxySetting() {
  if (hopProxy_.empty()) return ERROR_SUCCESS;
  // A setting that names no usable proxy is the person's to mend: say which and why.
  const ProxySettingFault fault = CheckProxySetting(hopProxy_);
  if (fault == ProxySettingFault::kNone) return ERROR_SUCCESS;
  cause_ = CauseOfProxyFault(fault);
  return ERROR_INTERNET_NAME_NOT_RESOLVED;
}

DWORD Transfer::RefuseReservedName() const {
  // A name under "invalid" never resolves; asking a resolver would only leak it.
  const std::string& resolvedName = hopProxy_.empty() ? hopHost_ : ProxyHostName(hopProxy_);
  return IsReservedInvalidName(resolvedName) ? ERROR_INTERNET_NAME_NOT_RESOLVED : ERROR_SUCCESS;
}

DWORD Transfer::AddEasy(const std::string& url, bool sendCredentials) {
  easy_.reset(curl_easy_init());
  if (!easy_) return ERROR_NOT_ENOUGH_MEMORY;
  if (const DWORD error = ConfigureEasy(url, hopProxy_, sendCredentials); error) return error;
  if (const CURLMcode added = curl_multi_add_handle(multi_, easy_.get()); added != CURLM_OK) {
    return ErrorForCurlMulti(added);
  }
  easyInMulti_ = true;
  return ERROR_SUCCESS;
}

DWORD Transfer::ConfigureEasy(const std::string& url, const std::string& proxy, bool sendCredentials) {
  OptionSetter set(easy_.get());
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  // Connections and name look-ups go to the pool of the process, so that the next request
  // to the same server or proxy finds the connection that this one kept alive.
  if (CURLSH* pool = ConnectionPool()) set(CURLOPT_SHARE, pool);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so that each hop gets its own proxy decision.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy turns libcurl's own reading of the environment off.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_NOPROGRESS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(request_.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  // The body is handed over as the server sent it, after the chunked framing only.
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_ERRORBUFFER, errorText_);
  if (ClientHooks* hooks = InstalledClientHooks()) {
    if (std::string pem = hooks->TrustedCertificate(); !pem.empty()) {
      curl_blob trusted{pem.data(), pem.size(), CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &trusted);
    }
  }
  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
  set(CURLOPT_PREREQDATA, static_cast<void*>(this));
  if (headerList_) set(CURLOPT_HTTPHEADER, headerList_.get());
  if (!request_.userAgent.empty()) set(CURLOPT_USERAGENT, request_.userAgent.c_str());
  if (!request_.referrer.empty()) set(CURLOPT_REFERER, request_.referrer.c_str());
  if (request_.headOnly) set(CURLOPT_NOBODY, 1L);
  if (sendCredentials) {
    set(CURLOPT_USERNAME, request_.userName.c_str());
    set(CURLOPT_PASSWORD, request_.password.c_str());
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  return set.Result() == CURLE_OK ? ERROR_SUCCESS : ErrorForCurlSetup(set.Result());
}

// Each callback from libcurl runs its work through here: nothing may unwind through
// libcurl's C frames, so whatever escapes ends the transfer instead of the process.
template <typename Result, typename Work>
Result Transfer::WithoutEscape(Transfer* transfer, Result refused, Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    transfer->Refuse(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    transfer->Refuse(ERROR_HTTP_INVALID_SERVER_RESPONSE);
  }
  return refused;
}

void Transfer::Refuse(DWORD error) {
  // libcurl ends the transfer once the callback returns; Finished keeps this error.
  if (!error_) error_ = error;
}

std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  return WithoutEscape<std::size_t>(transfer, 0, [&] {
    return transfer->HeaderLine(std::string_view(data, length)) ? length : 0;
  });
}

bool Transfer::HeaderLine(std::string_view line) {
  lastArrival_ = Clock::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new status line starts a new reply: an interim one or the next after a 1xx.
    ReadStatusLine(line, head_);
    return true;
  }
  if (line.empty()) {
    // Interim 1xx replies end with a blank line too; only a final one completes the head.
    if (head_.status >= 200) {
      // A length that is not one number that fits cannot say where the body ends.
      if (!headComplete_ && !LengthsAgree(head_)) {
        Refuse(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return false;
      }
      headComplete_ = true;
      redirectPending_ = request_.followRedirects && IsFollowedRedirect(head_.status) && LocationOf(head_).has_value();
    }
    return true;
  }
  AddHeaderLine(line, head_);
  return true;
}

std::size_t Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  return WithoutEscape<std::size_t>(transfer, 0, [&]() -> std::size_t {
    transfer->lastArrival_ = Clock::now();
    // The body of a redirect that is followed is nobody's to read.
    if (transfer->redirectPending_) return length;
    if (transfer->Buffered() >= kPauseThreshold) {
      transfer->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t direct = 0;
    // Straight into the reader's buffer only while nothing waits before these bytes.
    if (transfer->readerRoom_ > 0 && transfer->Buffered() == 0) {
      direct = std::min(length, transfer->readerRoom_);
      std::memcpy(transfer->readerOut_ + transfer->readerFilled_, data, direct);
      transfer->readerFilled_ += direct;
      transfer->readerRoom_ -= direct;
    }
    if (direct < length) transfer->Append(data + direct, length - direct);
    return length;
  });
}

int Transfer::OnConnected(void* self, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(self);
  return WithoutEscape<int>(transfer, CURL_PREREQFUNC_ABORT, [&] {
    transfer->connected_ = true;
    transfer->lastArrival_ = Clock::now();
    return CURL_PREREQFUNC_OK;
  });
}

void Transfer::Append(const char* data, std::size_t length) {
  if (body_.size() - writePos_ < length) {
    if (readPos_ > 0) {
      std::memmove(body_.data(), body_.data() + readPos_, writePos_ - readPos_);
      writePos_ -= readPos_;
      readPos_ = 0;
    }
    if (body_.size() - writePos_ < length) body_.resize(writePos_ + length);
  }
  std::memcpy(body_.data() + writePos_, data, length);
  writePos_ += length;
}

void Transfer::DispatchFinished(CURLM* multi) {
  int waiting = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &waiting)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    char* owner = nullptr;
    // Every transfer of a session shares its multi handle, so the message may be another's.
    if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner) {
      reinterpret_cast<Transfer*>(owner)->Finished(result);
    }
  }
}

void Transfer::Finished(CURLcode result) {
  finished_ = true;
  if (result != CURLE_OK) {
    TransferFacts facts;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &facts.osError) != CURLE_OK) facts.osError = 0;
    if (result == CURLE_PEER_FAILED_VERIFICATION &&
        curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &facts.verifyResult) != CURLE_OK) {
      facts.verifyResult = -1;
    }
    // Once connected, libcurl says "unsupported protocol" of a reply that is not HTTP, and
    // "out of memory" of a header line too long to take in.
    const bool badReply = connected_ && !headComplete_ &&
                          (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_OUT_OF_MEMORY);
    if (!error_) error_ = badReply ? ERROR_HTTP_INVALID_SERVER_RESPONSE : ErrorForCurlCode(result, facts);
  } else if (!headComplete_ && !error_) {
    error_ = ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  // The connection goes back to the pool; the easy handle stays for its facts.
  if (easyInMulti_ && curl_multi_remove_handle(multi_, easy_.get()) == CURLM_OK) easyInMulti_ = false;
}

void Transfer::FollowRedirect() {
  // The head that came in belongs to the redirect, never to the final reply.
  redirectPending_ = false;
  headComplete_ = false;
  if (redirects_ >= kMaxRedirects) {
    cause_ = NetworkCause::kTooManyRedirects;
    Fail(ERROR_HTTP_REDIRECT_FAILED);
    return;
  }
  const std::string next = RedirectTarget();
  if (next.empty()) {
    cause_ = NetworkCause::kRedirectInvalid;
    refusedTarget_ = LocationOf(head_).value_or("");
    Fail(ERROR_HTTP_REDIRECT_FAILED);
    return;
  }
  if (LeavesTheSecureChannel(hopUrl_, next)) {
    cause_ = NetworkCause::kRedirectInsecure;
    refusedTarget_ = next;
    Fail(ERROR_HTTP_REDIRECT_FAILED);
    return;
  }
  ++redirects_;
  ReleaseEasy();
  StartHop(next, true);
}

std::string Transfer::RedirectTarget() const {
  // The Location header is read from the head as it came in: libcurl works out its own
  // redirect URL only once the redirect's body is over, which may still be arriving.
  const std::string location = LocationOf(head_).value_or("");
  if (location.empty()) return "";

  // A relative location is resolved against the URL of the hop that sent it.
  const UniqueCurlUrl url(curl_url());
  if (!url) return "";
  char* text = nullptr;
  const bool resolved = curl_url_set(url.get(), CURLUPART_URL, hopUrl_.c_str(), 0) == CURLUE_OK &&
                        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
                        curl_url_get(url.get(), CURLUPART_URL, &text, 0) == CURLUE_OK;
  const UniqueCurlText target(text);
  return resolved && target ? std::string(target.get()) : std::string();
}

template <typename Settled>
void Transfer::Pump(Settled settled) {
  // Only time spent waiting here counts as idle: not the reader's own time between calls.
  lastArrival_ = Clock::now();
  while (true) {
    // A run that is to end abandons the transfer at once, whatever it waits for.
    if (EndRequested()) {
      Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      return;
    }
    if (redirectPending_) {
      FollowRedirect();
      continue;
    }
    if (settled() || finished_) return;

    if (paused_ && Buffered() < kPauseThreshold) {
      paused_ = false;
      lastArrival_ = Clock::now();
      // Resuming may hand over the held-back bytes at once, and may pause again.
      if (const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK) {
        Fail(ErrorForCurlCode(resumed, TransferFacts{}));
        return;
      }
      continue;
    }

    int running = 0;
    if (const CURLMcode performed = curl_multi_perform(multi_, &running); performed != CURLM_OK) {
      Fail(ErrorForCurlMulti(performed));
      return;
    }
    DispatchFinished(multi_);
    if (redirectPending_ || settled() || finished_) continue;

    auto wait = kLongestPoll;
    if (connected_ && !paused_) {
      const auto idleFor = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastArrival_);
      if (idleFor >= timeouts_.idle) {
        Fail(ERROR_INTERNET_TIMEOUT);
        return;
      }
      wait = std::min(wait, timeouts_.idle - idleFor);
    }
    // With an observer, the wait goes in short slices and the screen draws between them;
    // libcurl's own clocks and the idle time-out run on regardless.
    const bool sliced = WaitsInSlices();
    if (sliced) wait = std::min<std::chrono::milliseconds>(wait, kWaitSlice);
    if (const CURLMcode polled = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        polled != CURLM_OK) {
      Fail(ErrorForCurlMulti(polled));
      return;
    }
    if (sliced && !KeepWaiting()) {
      Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      return;
    }
  }
}

FailureRecord Transfer::FailureFor(DWORD error) const {
  NetworkFailure failure = Subject();
  failure.cause = cause_;
  failure.redirectTarget = refusedTarget_;
  // Before the connection stands the connect time-out runs; after it, the idle one.
  failure.timeout = connected_ ? timeouts_.idle : timeouts_.connect;
  return NetworkFailureRecord(error, failure);
}

NetworkFailure Transfer::Subject() const {
  NetworkFailure failure;
  failure.host = hopHost_;
  failure.port = DecimalValue<unsigned>(hopPort_).value_or(0);
  failure.throughProxy = !hopProxy_.empty();
  if (!failure.throughProxy) return failure;
  failure.proxyHost = ProxyHostName(hopProxy_);
  failure.proxyPort = ProxyPort(hopProxy_);
  failure.proxySettingName = hopProxySetting_;
  failure.proxySetting = hopProxy_;
  return failure;
}

FailureRecord Transfer::StatusFailure() const {
  NetworkFailure failure = Subject();
  failure.reason = head_.reason;
  failure.path = hopPath_;
  return StatusFailureRecord(static_cast<DWORD>(head_.status), failure);
}

DWORD Transfer::WaitForReply() {
  Pump([this] { return ReplyHeadReady(); });
  if (ReplyHeadReady()) {
    gNewestReply = this;
    return ERROR_SUCCESS;
  }
  return error_ ? error_ : ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

DWORD Transfer::Read(char* out, std::size_t size, std::size_t& copied) {
  copied = 0;
  // Bytes already in count for nothing once the run is to end.
  if (EndRequested()) {
    Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    return error_;
  }
  while (copied < size) {
    if (const std::size_t waiting = Buffered(); waiting > 0) {
      const std::size_t count = std::min(waiting, size - copied);
      std::memcpy(out + copied, body_.data() + readPos_, count);
      copied += count;
      readPos_ += count;
      if (readPos_ == writePos_) readPos_ = writePos_ = 0;
      continue;
    }
    if (finished_) break;
    readerOut_ = out + copied;
    readerRoom_ = size - copied;
    readerFilled_ = 0;
    Pump([this] { return readerFilled_ > 0 || Buffered() > 0; });
    copied += readerFilled_;
    readerOut_ = nullptr;
    readerRoom_ = 0;
  }
  // A success whose body is a web page is a sign-in page on the way, not what was asked for.
  if (copied > 0 && head_.status >= 200 && head_.status <= 299 &&
      bodyStart_.Add(std::string_view(out, copied)) == WebPageStart::Verdict::kWebPage) {
    copied = 0;
    cause_ = NetworkCause::kWebPage;
    Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return error_;
  }
  if (copied == 0 && finished_) return error_;
  return ERROR_SUCCESS;
}

std::optional<std::uint64_t> AnnouncedBodyLength() {
  if (!gNewestReply || gNewestReply->HeadOnly()) return std::nullopt;
  const std::optional<std::string> value = HeaderValue(gNewestReply->Head(), "Content-Length");
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  return DecimalValue<std::uint64_t>(digits);
}

}  // namespace tarvik::inet
