// The desktop's proxy settings: with no proxy variable set, INTERNET_OPEN_TYPE_PRECONFIG asks
// GIO's default resolver, here GNOME's reading org.gnome.system.proxy from a settings backend
// in memory (main.cpp picks both). The loopback server stands for the proxy, so what arrives
// there shows which way the request went.
// The window system's headers come first: GLib's TRUE and FALSE macros must not meet
// their declarations.
#include "tests/inet/inet_test.h"

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/inet/proxy.h"

namespace tarvik::test {
namespace {

// A host that only a proxy can be asked for: going direct, it fails without a resolver.
constexpr char kFarHost[] = "files.tarvik.invalid";

// GNOME's proxy settings for the test's time; "none" again afterwards.
class DesktopProxySettings {
 public:
  DesktopProxySettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    available_ = schema != nullptr;
    if (schema) g_settings_schema_unref(schema);
    if (!available_) return;
    proxy_ = g_settings_new("org.gnome.system.proxy");
    http_ = g_settings_new("org.gnome.system.proxy.http");
  }
  ~DesktopProxySettings() {
    if (!available_) return;
    g_settings_reset(proxy_, "mode");
    g_settings_reset(proxy_, "ignore-hosts");
    g_settings_reset(http_, "host");
    g_settings_reset(http_, "port");
    g_settings_sync();
    g_object_unref(http_);
    g_object_unref(proxy_);
  }
  DesktopProxySettings(const DesktopProxySettings&) = delete;
  DesktopProxySettings& operator=(const DesktopProxySettings&) = delete;

  bool Available() const { return available_; }

  // A manual HTTP proxy on 127.0.0.1, and the hosts that bypass it.
  void UseProxy(std::uint16_t port, const std::vector<const char*>& ignored) {
    std::vector<const char*> list = ignored;
    list.push_back(nullptr);
    g_settings_set_string(http_, "host", "127.0.0.1");
    g_settings_set_int(http_, "port", port);
    g_settings_set_strv(proxy_, "ignore-hosts", list.data());
    g_settings_set_string(proxy_, "mode", "manual");
    g_settings_sync();
  }

 private:
  bool available_ = false;
  GSettings* proxy_ = nullptr;
  GSettings* http_ = nullptr;
};

class DesktopProxyTest : public InetTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings_.Available()) << "the org.gnome.system.proxy schema is missing (gsettings-desktop-schemas)";
    ASSERT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "GProxyResolverGnome")
        << "GNOME's proxy resolver is missing (glib-networking)";
  }

  // Fetches the URL on a PRECONFIG session; the error when the request failed.
  DWORD Fetch(const std::string& url) {
    UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    UniqueInternetHandle reply(InternetOpenUrlW(session.get(), Wide(url).c_str(), nullptr, 0, 0, 0));
    return reply ? ERROR_SUCCESS : GetLastError();
  }

  DesktopProxySettings settings_;
  // The proxy that the desktop names; server_ is the other end.
  LoopbackServer desktopProxy_;
};

TEST_F(DesktopProxyTest, WithoutProxyVariablesTheDesktopsProxyIsUsed) {
  desktopProxy_.Route(kFarHost, "/file", Reply::Ok("through the desktop's proxy"));
  settings_.UseProxy(desktopProxy_.Port(), {"localhost"});

  ASSERT_EQ(Fetch(std::string("http://") + kFarHost + "/file"), ERROR_SUCCESS);
  const std::vector<RecordedRequest> requests = desktopProxy_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, std::string("GET http://") + kFarHost + "/file HTTP/1.1");
}

TEST_F(DesktopProxyTest, AHostOnTheIgnoreListGoesDirect) {
  server_.Route("/file", Reply::Ok("direct"));
  settings_.UseProxy(desktopProxy_.Port(), {"localhost", "127.0.0.0/8"});

  ASSERT_EQ(Fetch(server_.Url("/file")), ERROR_SUCCESS);
  EXPECT_TRUE(desktopProxy_.Requests().empty()) << "the proxy was asked for an ignored host";
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET /file HTTP/1.1");
}

// Any proxy variable, even a no_proxy alone, puts the environment in charge.
TEST_F(DesktopProxyTest, ProxyVariablesComeBeforeTheDesktop) {
  server_.Route("/file", Reply::Ok("as the environment says"));
  settings_.UseProxy(desktopProxy_.Port(), {});
  const struct {
    const char* name;
    std::pair<std::string, std::string> variable;
    bool viaProxy;  // server_ gets the request as a proxy does
  } cases[] = {
      {"http_proxy", {"http_proxy", server_.BaseUrl()}, true},
      {"no_proxy alone", {"no_proxy", "elsewhere.invalid"}, false},
      {"HTTP_PROXY, which is never read", {"HTTP_PROXY", "http://127.0.0.1:9"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment variable;
    variable.Set(c.variable.first, c.variable.second);
    const std::size_t before = server_.Requests().size();
    ASSERT_EQ(Fetch(server_.Url("/file")), ERROR_SUCCESS);
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().absoluteForm, c.viaProxy) << requests.back().requestLine;
  }
  EXPECT_TRUE(desktopProxy_.Requests().empty()) << "the desktop's proxy was asked despite the environment";
}

TEST(ProxyFromResolverList, TakesTheFirstEntryLibcurlCanUse) {
  const struct {
    std::vector<const char*> entries;
    std::string proxy;
  } cases[] = {
      {{"direct://"}, ""},
      {{"http://proxy.invalid:3128", "direct://"}, "http://proxy.invalid:3128"},
      {{"https://secure.invalid:443", "http://plain.invalid:8080"}, "http://plain.invalid:8080"},
      {{"socks://s.invalid:1080"}, "socks5h://s.invalid:1080"},
      {{"socks5://s.invalid:1081"}, "socks5h://s.invalid:1081"},
      {{"socks4a://s.invalid:1082"}, "socks4a://s.invalid:1082"},
      {{"socks4://s.invalid:1083", "direct://", "http://late.invalid:1"}, ""},
      {{"ftp://f.invalid:21", "no-scheme"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> list = c.entries;
    list.push_back(nullptr);
    EXPECT_EQ(inet::ProxyFromResolverList(list.data()), c.proxy) << (c.entries.empty() ? "(none)" : c.entries[0]);
  }
}

}  // namespace
}  // namespace tarvik::test
