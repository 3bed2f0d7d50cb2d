#include "platform/inet/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/inet/curl_owners.h"
#include "platform/inet/decimal.h"
#include "platform/text/ascii.h"
#include "platform/windows/run_ending.h"

#include <gio/gio.h>

namespace tarvik::inet {
namespace {

using text::EqualsIgnoringCase;

// The longest a wait for the desktop's answer lasts, without slices, before it checks
// whether the run is to end.
constexpr std::chrono::milliseconds kLongestLookupWait{1000};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The first of the two variables that is set, and its name.
std::string FirstSet(const char* lower, const char* upper, std::string* name = nullptr) {
  std::string value = Environment(lower);
  const char* taken = lower;
  if (value.empty() && upper) {
    value = Environment(upper);
    taken = upper;
  }
  if (name) *name = value.empty() ? "" : taken;
  return value;
}

std::string_view WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string_view WithoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// An address in network order, 4 or 16 bytes long.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int length = 0;
};

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char copy[INET6_ADDRSTRLEN] = {};
  std::memcpy(copy, text.data(), text.size());
  Address address;
  if (inet_pton(AF_INET, copy, address.bytes.data()) == 1) {
    address.length = 4;
    return address;
  }
  if (inet_pton(AF_INET6, copy, address.bytes.data()) == 1) {
    address.length = 16;
    return address;
  }
  return std::nullopt;
}

bool AddressMatches(const Address& host, std::string_view entry) {
  std::string_view addressText = WithoutBrackets(entry);
  int prefixBits = host.length * 8;
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    addressText = WithoutBrackets(entry.substr(0, slash));
    const std::string_view bitsText = entry.substr(slash + 1);
    if (bitsText.size() > 3) return false;
    const std::optional<unsigned> bits = DecimalValue<unsigned>(bitsText);
    if (!bits || *bits > static_cast<unsigned>(host.length) * 8) return false;
    prefixBits = static_cast<int>(*bits);
  }
  const std::optional<Address> network = ParseAddress(addressText);
  if (!network || network->length != host.length) return false;
  const int wholeBytes = prefixBits / 8;
  if (std::memcmp(host.bytes.data(), network->bytes.data(), static_cast<std::size_t>(wholeBytes)) != 0) return false;
  const int restBits = prefixBits % 8;
  if (restBits == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - restBits));
  return (host.bytes[wholeBytes] & mask) == (network->bytes[wholeBytes] & mask);
}

bool NameMatches(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  entry = WithoutTrailingDot(entry);
  if (entry.empty()) return false;
  if (entry.size() == name.size()) return EqualsIgnoringCase(entry, name);
  if (entry.size() > name.size()) return false;
  const std::size_t suffixStart = name.size() - entry.size();
  return name[suffixStart - 1] == '.' && EqualsIgnoringCase(name.substr(suffixStart), entry);
}

// One desktop lookup in flight, shared by the wait for it and by GIO's callback: a wait
// that gives up leaves the answer to come to the callback, and whichever is last frees it.
struct DesktopLookup {
  DesktopLookup() = default;
  DesktopLookup(const DesktopLookup&) = delete;
  DesktopLookup& operator=(const DesktopLookup&) = delete;
  ~DesktopLookup() {
    g_strfreev(proxies);
    g_object_unref(cancellable);
  }

  int holders = 2;
  bool answered = false;
  gchar** proxies = nullptr;
  GCancellable* cancellable = g_cancellable_new();
};

void Release(DesktopLookup* lookup) {
  if (--lookup->holders > 0) return;
  const std::unique_ptr<DesktopLookup> last(lookup);
}

// Runs when the desktop's resolver has answered, failed or seen the lookup cancelled.
void OnDesktopAnswer(GObject* resolver, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<DesktopLookup*>(data);
  lookup->proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, nullptr);
  lookup->answered = true;
  Release(lookup);
}

// Runs when a slice of the wait for the desktop is over; it only wakes the wait.
gboolean OnSliceOver(gpointer) { return G_SOURCE_REMOVE; }

// Where the answers of desktop lookups arrive: a context of the client's own, so that they
// come in between the wait's slices whichever main loop, if any, the program runs.
GMainContext* LookupContext() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// Runs the lookups' sources until one has run or the time is up.
void RunLookupsFor(std::chrono::milliseconds time) {
  GMainContext* context = LookupContext();
  GSource* timer = g_timeout_source_new(static_cast<guint>(time.count()));
  g_source_set_callback(timer, &OnSliceOver, nullptr, nullptr);
  g_source_attach(timer, context);
  // The resolver's own steps take their context from the thread's default.
  g_main_context_push_thread_default(context);
  g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_source_destroy(timer);
  g_source_unref(timer);
}

// Asks the desktop's resolver about url and waits for the answer as the client waits for
// the network: in slices, with the screen drawing between them, until the run is to end.
// proxies is the resolver's list, or null when it could not answer; false when the run
// ended first, the lookup cancelled.
bool AskDesktop(GProxyResolver* resolver, const std::string& url, gchar**& proxies) {
  GMainContext* context = LookupContext();
  if (!g_main_context_acquire(context)) {
    // Another thread waits on the context already; this one asks and blocks.
    proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, nullptr);
    return true;
  }
  auto* lookup = new DesktopLookup;
  g_main_context_push_thread_default(context);
  g_proxy_resolver_lookup_async(resolver, url.c_str(), lookup->cancellable, &OnDesktopAnswer, lookup);
  g_main_context_pop_thread_default(context);

  bool ended = false;
  while (!lookup->answered) {
    if (EndRequested()) {
      ended = true;
      break;
    }
    const bool sliced = WaitsInSlices();
    RunLookupsFor(sliced ? kWaitSlice : kLongestLookupWait);
    if (lookup->answered) break;
    if (sliced && !KeepWaiting()) {
      ended = true;
      break;
    }
  }
  if (ended) {
    g_cancellable_cancel(lookup->cancellable);
    // A resolver that gives up at once answers now; a slower one answers to the callback later.
    g_main_context_push_thread_default(context);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  } else {
    proxies = std::exchange(lookup->proxies, nullptr);
  }
  Release(lookup);
  g_main_context_release(context);
  return !ended;
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  ProxySettings settings;
  // libcurl reads only the lowercase http_proxy: a CGI program may find HTTP_PROXY set from a
  // request's "Proxy:" header.
  settings.httpProxy_ = Environment("http_proxy");
  settings.httpsProxy_ = FirstSet("https_proxy", "HTTPS_PROXY", &settings.httpsProxyName_);
  settings.anyProxy_ = FirstSet("all_proxy", "ALL_PROXY", &settings.anyProxyName_);
  settings.noProxy_ = FirstSet("no_proxy", "NO_PROXY");
  return settings;
}

ProxySettings ProxySettings::FromDesktop() {
  ProxySettings settings = FromEnvironment();
  // A variable set on purpose, even a no_proxy alone, says more than the desktop does.
  // HTTP_PROXY counts too, though it is never read: the desktop's resolver would read it.
  const bool environmentSpeaks = !settings.httpProxy_.empty() || !settings.httpsProxy_.empty() ||
                                 !settings.anyProxy_.empty() || !settings.noProxy_.empty() ||
                                 !Environment("HTTP_PROXY").empty();
  settings.askDesktop_ = !environmentSpeaks;
  return settings;
}

ProxySettings ProxySettings::Fixed(std::string proxy, std::string bypass) {
  ProxySettings settings;
  settings.anyProxy_ = std::move(proxy);
  settings.noProxy_ = std::move(bypass);
  return settings;
}

std::string ProxySettings::ProxyFor(std::string_view scheme, std::string_view host) const {
  const std::string* proxy = &anyProxy_;
  if (EqualsIgnoringCase(scheme, "http") && !httpProxy_.empty()) proxy = &httpProxy_;
  if (EqualsIgnoringCase(scheme, "https") && !httpsProxy_.empty()) proxy = &httpsProxy_;
  if (proxy->empty() || IsNamedInNoProxy(host, noProxy_)) return std::string();
  return *proxy;
}

std::string ProxySettings::SettingNameFor(std::string_view scheme) const {
  if (askDesktop_) return std::string();
  if (EqualsIgnoringCase(scheme, "http") && !httpProxy_.empty()) return "http_proxy";
  if (EqualsIgnoringCase(scheme, "https") && !httpsProxy_.empty()) return httpsProxyName_;
  return anyProxyName_;
}

std::optional<std::string> ProxySettings::ProxyFor(const std::string& url, std::string_view scheme,
                                                   std::string_view host) const {
  if (!askDesktop_) return ProxyFor(scheme, host);
  // The default resolver belongs to GIO and lives as long as the process.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  gchar** proxies = nullptr;
  if (resolver && !AskDesktop(resolver, url, proxies)) return std::nullopt;
  // A resolver that cannot answer (a PAC script that fails) leaves the request direct, as
  // the desktop's own programs do.
  if (!proxies) return std::string();
  std::string proxy = ProxyFromResolverList(proxies);
  g_strfreev(proxies);
  return proxy;
}

std::string ProxyFromResolverList(const char* const* proxies) {
  for (const char* const* entry = proxies; entry && *entry; ++entry) {
    const std::string_view uri(*entry);
    const std::size_t schemeEnd = uri.find("://");
    if (schemeEnd == std::string_view::npos) continue;
    const std::string_view scheme = uri.substr(0, schemeEnd);
    const std::string_view rest = uri.substr(schemeEnd);
    if (EqualsIgnoringCase(scheme, "direct")) return std::string();
    if (EqualsIgnoringCase(scheme, "http")) return "http" + std::string(rest);
    if (EqualsIgnoringCase(scheme, "socks5") || EqualsIgnoringCase(scheme, "socks")) {
      return "socks5h" + std::string(rest);
    }
    if (EqualsIgnoringCase(scheme, "socks4a")) return "socks4a" + std::string(rest);
  }
  return std::string();
}

bool IsNamedInNoProxy(std::string_view host, std::string_view list) {
  constexpr std::string_view kSeparators = ", ;\t\r\n";
  if (list.find_first_not_of(kSeparators) == std::string_view::npos) return false;
  const std::string_view name = WithoutTrailingDot(WithoutBrackets(host));
  const std::optional<Address> address = ParseAddress(name);

  std::size_t position = 0;
  while (position < list.size()) {
    const std::size_t begin = list.find_first_not_of(kSeparators, position);
    if (begin == std::string_view::npos) break;
    std::size_t end = list.find_first_of(kSeparators, begin);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(begin, end - begin);
    position = end;

    if (entry == "*") return true;
    if (address ? AddressMatches(*address, entry) : NameMatches(name, entry)) return true;
  }
  return false;
}

bool IsReservedInvalidName(std::string_view host) {
  const std::string_view name = WithoutTrailingDot(host);
  constexpr std::string_view kReserved = "invalid";
  if (name.size() < kReserved.size()) return false;
  const std::string_view last = name.substr(name.size() - kReserved.size());
  if (!EqualsIgnoringCase(last, kReserved)) return false;
  return name.size() == kReserved.size() || name[name.size() - kReserved.size() - 1] == '.';
}

namespace {

// The "host[:port]" part of a proxy setting, without scheme, credentials or path.
std::string_view ProxyAuthority(std::string_view proxy) {
  if (const std::size_t schemeEnd = proxy.find("://"); schemeEnd != std::string_view::npos) {
    proxy.remove_prefix(schemeEnd + 3);
  }
  proxy = proxy.substr(0, proxy.find_first_of("/?#"));
  if (const std::size_t at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
  return proxy;
}

// A proxy setting's host and port as libcurl reads the setting, or none where libcurl refuses
// it. libcurl decodes a host's %XX escapes, so this is the name it would resolve.
struct ProxyTarget {
  std::string host;  // an IPv6 literal without brackets or zone
  std::optional<unsigned> port;
};

std::optional<ProxyTarget> ReadProxy(std::string_view proxy) {
  // libcurl takes a setting without a scheme as http://.
  std::string url(proxy);
  if (url.find("://") == std::string::npos) url.insert(0, "http://");
  const UniqueCurlUrl handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  const CURLUcode hostRead = curl_url_get(handle.get(), CURLUPART_HOST, &text, 0);
  const UniqueCurlText host(text);
  if (hostRead != CURLUE_OK || !host) return std::nullopt;
  ProxyTarget target;
  target.host = host.get();
  if (target.host.size() > 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  text = nullptr;
  const CURLUcode portRead = curl_url_get(handle.get(), CURLUPART_PORT, &text, 0);
  const UniqueCurlText port(text);
  if (portRead == CURLUE_OK && port) target.port = DecimalValue<unsigned>(port.get());
  return target;
}

}  // namespace

std::string ProxyHostName(std::string_view proxy) {
  if (const std::optional<ProxyTarget> target = ReadProxy(proxy)) return target->host;
  // What libcurl refuses is still named as written, for the explanation of the refusal.
  proxy = ProxyAuthority(proxy);
  if (!proxy.empty() && proxy.front() == '[') {
    const std::size_t close = proxy.find(']');
    return std::string(proxy.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(proxy.substr(0, proxy.find(':')));
}

unsigned ProxyPort(std::string_view proxy) {
  constexpr unsigned kDefault = 1080;
  if (const std::optional<ProxyTarget> target = ReadProxy(proxy)) {
    return target->port && *target->port > 0 && *target->port <= 65535 ? *target->port : kDefault;
  }
  proxy = ProxyAuthority(proxy);
  if (!proxy.empty() && proxy.front() == '[') {
    const std::size_t close = proxy.find(']');
    if (close == std::string_view::npos) return kDefault;
    proxy.remove_prefix(close + 1);
  } else if (const std::size_t colon = proxy.find(':'); colon != std::string_view::npos) {
    proxy.remove_prefix(colon);
  } else {
    return kDefault;
  }
  if (proxy.size() < 2 || proxy.front() != ':' || proxy.size() > 6) return kDefault;
  const std::optional<unsigned> port = DecimalValue<unsigned>(proxy.substr(1));
  return port && *port > 0 && *port <= 65535 ? *port : kDefault;
}

ProxySettingFault CheckProxySetting(std::string_view proxy) {
  if (const std::size_t schemeEnd = proxy.find("://"); schemeEnd != std::string_view::npos) {
    const std::string_view scheme = proxy.substr(0, schemeEnd);
    constexpr std::string_view kKinds[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::none_of(std::begin(kKinds), std::end(kKinds),
                     [scheme](std::string_view kind) { return EqualsIgnoringCase(scheme, kind); })) {
      return ProxySettingFault::kUnknownKind;
    }
  }
  const std::string host = ProxyHostName(proxy);
  if (host.empty()) return ProxySettingFault::kNoHost;
  if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; })) {
    return ProxySettingFault::kBadName;
  }
  std::string_view authority = ProxyAuthority(proxy);
  if (authority.front() == '[') {
    authority.remove_prefix(std::min(authority.find(']'), authority.size() - 1) + 1);
  } else {
    authority.remove_prefix(std::min(authority.find(':'), authority.size()));
  }
  // No port, or an empty one, is the default port, as libcurl takes it.
  if (authority.size() <= 1) return ProxySettingFault::kNone;
  if (authority.front() != ':') return ProxySettingFault::kBadPort;
  const std::string_view digits = authority.substr(1);
  const std::optional<unsigned> port = digits.size() > 5 ? std::nullopt : DecimalValue<unsigned>(digits);
  return port && *port >= 1 && *port <= 65535 ? ProxySettingFault::kNone : ProxySettingFault::kBadPort;
}

}  // namespace tarvik::inet
