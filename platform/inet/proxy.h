// Which proxy a request goes through. The client decides this itself, rather than leaving it
// to libcurl, because it must know when a name would reach the resolver.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::inet {

class ProxySettings {
 public:
  // No proxy at all.
  ProxySettings() = default;

  // The environment as libcurl reads it: http_proxy (lowercase only) for http;
  // https_proxy, then HTTPS_PROXY, for https; all_proxy, then ALL_PROXY, for either;
  // the hosts in no_proxy, then NO_PROXY, go direct. Empty variables count as unset.
  static ProxySettings FromEnvironment();

  // One proxy for every scheme, and the hosts that bypass it.
  static ProxySettings Fixed(std::string proxy, std::string bypass);

  // The desktop's settings: the environment when any of the variables above is set,
  // otherwise GIO's default proxy resolver, asked for each URL (GNOME's proxy settings with
  // their ignore list, or a PAC script, as the resolver reads them).
  static ProxySettings FromDesktop();

  // The proxy for a URL with this scheme and host (an IPv6 literal with or without brackets),
  // or the empty string when the request goes direct.
  std::string ProxyFor(std::string_view scheme, std::string_view host) const;
  // The same for an absolute URL, which the desktop's resolver is given whole. Waiting for the
  // desktop's answer draws the screen as any wait of the client does; none when the run is to
  // end before the answer came.
  std::optional<std::string> ProxyFor(const std::string& url, std::string_view scheme, std::string_view host) const;

  // The name of the variable whose proxy ProxyFor gives for this scheme ("http_proxy",
  // "ALL_PROXY"), or "" for a proxy given to InternetOpen or found by the desktop's resolver.
  std::string SettingNameFor(std::string_view scheme) const;

 private:
  bool askDesktop_ = false;
  std::string httpProxy_;
  std::string httpsProxy_;
  std::string anyProxy_;
  std::string noProxy_;
  std::string httpsProxyName_;
  std::string anyProxyName_;
};

// What makes a proxy setting unusable before any name is looked up.
enum class ProxySettingFault {
  kNone,
  kNoHost,       // "::::", "http://", "http://:3128"
  kBadName,      // a name with a blank or a control character in it
  kBadPort,      // a port that is not a number from 1 to 65535
  kUnknownKind,  // a scheme other than http, https, socks4, socks4a, socks5 and socks5h
};
// The first fault of a proxy setting as libcurl would be given it, or kNone.
ProxySettingFault CheckProxySetting(std::string_view proxy);

// Whether host is named in a no_proxy list: "*" names every host; a name names itself and the
// names below it; an address, or an address with a "/bits" prefix length, names the addresses
// it covers. Entries are separated by commas, semicolons or white space.
bool IsNamedInNoProxy(std::string_view host, std::string_view list);

// Whether host lies under the reserved top-level name "invalid", which never resolves.
bool IsReservedInvalidName(std::string_view host);

// A proxy from GIO's list of proxy URIs for a URL, as libcurl names it: the first entry
// that can be used ("direct://" is one, and gives ""); http:// as it is, socks5:// and socks://
// as socks5h:// and socks4a:// as it is, so that the proxy resolves names; other kinds are
// skipped. "" when no entry can be used.
std::string ProxyFromResolverList(const char* const* proxies);

// The host named in a proxy setting such as "http://user@proxy.example:3128/".
std::string ProxyHostName(std::string_view proxy);

// The port named in a proxy setting, or libcurl's default for a proxy, 1080, without one.
unsigned ProxyPort(std::string_view proxy);

}  // namespace tarvik::inet
