// The client's own reading of the proxy settings, which decides when a name is left unresolved.
#include <gtest/gtest.h>

#include "platform/inet/proxy.h"
#include "tests/support/scoped_environment.h"

namespace tarvik::test {
namespace {

using inet::IsNamedInNoProxy;
using inet::IsReservedInvalidName;
using inet::ProxyHostName;
using inet::ProxySettings;

TEST(NoProxyList, NamesHostsDomainsAndNetworks) {
  const struct {
    const char* host;
    const char* list;
    bool named;
  } cases[] = {
      {"example.com", "*", true},
      {"example.com", "", false},
      {"example.com", " , ", false},
      {"example.com", "example.com", true},
      {"EXAMPLE.com.", "example.COM", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"b.example", "a.example, b.example", true},
      {"b.example", "a.example;b.example", true},
      {"b.example", "a.example b.example", true},
      {"b.example", "*.example", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"192.168.1.77", "192.168.1.64/26", true},
      {"192.168.1.128", "192.168.1.64/26", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
      {"[::1]", "::1", true},
      {"::1", "::/0", true},
      {"2001:db8::5", "2001:db8::/32", true},
      {"2001:db9::5", "2001:db8::/32", false},
      {"10.1.2.3", "10.0.0.0/33", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNamedInNoProxy(c.host, c.list), c.named) << c.host << " in \"" << c.list << "\"";
  }
}

TEST(ReservedInvalidName, IsTheTopLevelNameInvalidAndNothingElse) {
  const struct {
    const char* host;
    bool invalid;
  } cases[] = {{"invalid", true},        {"INVALID.", true},           {"vendor-server.invalid", true},
               {"a.b.Invalid", true},    {"invalid.example", false},   {"notinvalid", false},
               {"example.invalid.com", false}, {"127.0.0.1", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsReservedInvalidName(c.host), c.invalid) << c.host;
}

TEST(ProxyHostName, IsTheHostOfAnyProxySetting) {
  EXPECT_EQ(ProxyHostName("http://user:pw@proxy.example:3128/"), "proxy.example");
  EXPECT_EQ(ProxyHostName("proxy.example:3128"), "proxy.example");
  EXPECT_EQ(ProxyHostName("socks5h://[::1]:1080"), "::1");
  EXPECT_EQ(ProxyHostName("proxy.invalid"), "proxy.invalid");
}

// The name is the one libcurl would resolve: escapes decoded, an IPv6 zone left out. A
// setting libcurl refuses is named as written, for the explanation of the refusal.
TEST(ProxyHostName, IsTheNameLibcurlWouldResolve) {
  EXPECT_EQ(ProxyHostName("http://proxy.inv%61lid:3128"), "proxy.invalid");
  EXPECT_TRUE(IsReservedInvalidName(ProxyHostName("http://proxy.inv%61lid:3128")));
  EXPECT_EQ(ProxyHostName("http://[fe80::1%25eth0]:3128"), "fe80::1");
  EXPECT_EQ(ProxyHostName("HTTP://Proxy.Example:8080"), "Proxy.Example");
  EXPECT_EQ(ProxyHostName("pro xy:80"), "pro xy");
  EXPECT_EQ(ProxyHostName("http://:3128"), "");
}

TEST(ProxyPort, IsTheSettingsPortOrTheDefault) {
  const struct {
    const char* proxy;
    unsigned port;
  } cases[] = {
      {"http://user:pw@proxy.example:3128/", 3128}, {"socks5h://[::1]:1081", 1081}, {"proxy.example", 1080},
      {"proxy:", 1080},  {"proxy:0", 1080},     {"proxy:00080", 80},  {"proxy:65535", 65535},
      {"proxy:65536", 1080}, {"proxy:+80", 1080}, {"proxy: 80", 1080}, {"pro xy:81", 81},
  };
  for (const auto& c : cases) EXPECT_EQ(inet::ProxyPort(c.proxy), c.port) << c.proxy;
}

TEST(ProxySettingsFromEnvironment, PickTheSchemesVariableThenTheGeneralOne) {
  ScopedEnvironment environment;
  for (const std::string& name : ProxyVariables()) environment.Unset(name);
  environment.Set("HTTP_PROXY", "http://upper-http:1");
  environment.Set("HTTPS_PROXY", "http://upper-https:2");
  environment.Set("ALL_PROXY", "http://upper-all:3");
  environment.Set("all_proxy", "");
  environment.Set("NO_PROXY", "direct.example");

  const ProxySettings upper = ProxySettings::FromEnvironment();
  EXPECT_EQ(upper.ProxyFor("http", "h.example"), "http://upper-all:3") << "HTTP_PROXY is never read";
  EXPECT_EQ(upper.ProxyFor("https", "h.example"), "http://upper-https:2");
  EXPECT_EQ(upper.ProxyFor("http", "www.direct.example"), "");

  environment.Set("http_proxy", "http://lower-http:4");
  environment.Set("https_proxy", "http://lower-https:5");
  environment.Set("no_proxy", "other.example");
  const ProxySettings lower = ProxySettings::FromEnvironment();
  EXPECT_EQ(lower.ProxyFor("http", "h.example"), "http://lower-http:4");
  EXPECT_EQ(lower.ProxyFor("HTTPS", "h.example"), "http://lower-https:5");
  EXPECT_EQ(lower.ProxyFor("http", "direct.example"), "http://lower-http:4") << "no_proxy comes before NO_PROXY";
  EXPECT_EQ(lower.ProxyFor("http", "other.example"), "");

  EXPECT_EQ(ProxySettings().ProxyFor("http", "h.example"), "");
}

}  // namespace
}  // namespace tarvik::test
