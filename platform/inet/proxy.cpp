#include "platform/inet/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/text/ascii.h"

namespace tarvik::inet {
namespace {

using text::EqualsIgnoringCase;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string FirstSet(const char* lower, const char* upper) {
  std::string value = Environment(lower);
  if (value.empty() && upper) value = Environment(upper);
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
    if (bitsText.empty() || bitsText.size() > 3) return false;
    prefixBits = 0;
    for (char c : bitsText) {
      if (c < '0' || c > '9') return false;
      prefixBits = prefixBits * 10 + (c - '0');
    }
    if (prefixBits > host.length * 8) return false;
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

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  ProxySettings settings;
  // libcurl reads only the lowercase http_proxy: a CGI program may find HTTP_PROXY set from a
  // request's "Proxy:" header.
  settings.httpProxy_ = Environment("http_proxy");
  settings.httpsProxy_ = FirstSet("https_proxy", "HTTPS_PROXY");
  settings.anyProxy_ = FirstSet("all_proxy", "ALL_PROXY");
  settings.noProxy_ = FirstSet("no_proxy", "NO_PROXY");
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

std::string ProxyHostName(std::string_view proxy) {
  if (const std::size_t schemeEnd = proxy.find("://"); schemeEnd != std::string_view::npos) {
    proxy.remove_prefix(schemeEnd + 3);
  }
  proxy = proxy.substr(0, proxy.find_first_of("/?#"));
  if (const std::size_t at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
  if (!proxy.empty() && proxy.front() == '[') {
    const std::size_t close = proxy.find(']');
    return std::string(proxy.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(proxy.substr(0, proxy.find(':')));
}

}  // namespace tarvik::inet
