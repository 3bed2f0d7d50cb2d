// Redirects from https: onward to https they are followed, down to plain http they are
// refused before anything is sent there. A TLS server of the test's own, on GIO, stands
// for the https server; the client trusts its certificate for the test's time only.
// The window system's headers come first: GLib's TRUE and FALSE macros must not meet
// their declarations.
#include "tests/inet/inet_test.h"

#include <gio/gio.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tarvik::test {
namespace {

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An https server on 127.0.0.1 that answers each request with the raw reply routed to its path.
class TlsServer {
 public:
  explicit TlsServer(const std::string& pem) {
    GError* error = nullptr;
    certificate_ = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    EXPECT_TRUE(certificate_) << (error ? error->message : "");
    g_clear_error(&error);
    listener_ = g_socket_listener_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    EXPECT_TRUE(g_socket_listener_add_address(listener_, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                              &bound, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    if (bound) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_clear_object(&bound);
    g_object_unref(address);
    g_object_unref(loopback);
    stop_ = g_cancellable_new();
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    g_cancellable_cancel(stop_);
    thread_.join();
    g_socket_listener_close(listener_);
    g_object_unref(listener_);
    g_object_unref(stop_);
    g_clear_object(&certificate_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void Route(const std::string& path, std::string reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  std::vector<std::string> RequestLines() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
  }

 private:
  void Serve() {
    while (GSocketConnection* connection = g_socket_listener_accept(listener_, nullptr, stop_, nullptr)) {
      Answer(G_IO_STREAM(connection));
      g_object_unref(connection);
    }
  }

  void Answer(GIOStream* plain) {
    GIOStream* tls = g_tls_server_connection_new(plain, certificate_, nullptr);
    if (!tls) return;
    if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), stop_, nullptr)) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const gssize count = g_input_stream_read(g_io_stream_get_input_stream(tls), buffer, sizeof buffer, stop_, nullptr);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      const std::string line = request.substr(0, request.find("\r\n"));
      const std::size_t pathStart = line.find(' ') + 1;
      const std::string path = line.substr(pathStart, line.find(' ', pathStart) - pathStart);
      std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      {
        std::lock_guard lock(mutex_);
        requestLines_.push_back(line);
        if (const auto route = routes_.find(path); route != routes_.end()) reply = route->second;
      }
      g_output_stream_write_all(g_io_stream_get_output_stream(tls), reply.data(), reply.size(), nullptr, stop_, nullptr);
    }
    g_io_stream_close(tls, nullptr, nullptr);
    g_object_unref(tls);
  }

  GTlsCertificate* certificate_ = nullptr;
  GSocketListener* listener_ = nullptr;
  GCancellable* stop_ = nullptr;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  std::vector<std::string> requestLines_;
  std::thread thread_;
};

std::string RedirectTo(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Opens the URL as a whole, the one call that speaks TLS for an https URL; the body on success.
FetchResult OpenUrl(const std::string& url) {
  FetchResult result;
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle reply(InternetOpenUrlW(session.get(), Wide(url).c_str(), nullptr, 0, 0, 0));
  result.sent = reply != nullptr;
  if (!reply) {
    result.sendError = GetLastError();
    return result;
  }
  result.status = StatusOf(reply.get());
  result.read = ReadToEnd(reply.get());
  return result;
}

class SecureRedirectTest : public InetTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_tls_backend_supports_tls(g_tls_backend_get_default())) << "GIO has no TLS backend (glib-networking)";
    inet::TrustCertificateForTesting(pem_);
  }
  void TearDown() override {
    inet::TrustCertificateForTesting("");
    InetTest::TearDown();
  }

  const std::string pem_ = ReadText(TARVIK_TEST_TLS_PEM);
  TlsServer secure_{pem_};
};

TEST_F(SecureRedirectTest, ARedirectThatStaysOnHttpsIsFollowed) {
  secure_.Route("/file", RedirectTo(secure_.Url("/final")));
  secure_.Route("/final", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure");
  const FetchResult fetch = OpenUrl(secure_.Url("/file"));
  ASSERT_TRUE(fetch.sent) << fetch.sendError;
  EXPECT_EQ(fetch.read.body, "secure");
  EXPECT_EQ(secure_.RequestLines(), (std::vector<std::string>{"GET /file HTTP/1.1", "GET /final HTTP/1.1"}));
}

TEST_F(SecureRedirectTest, ARedirectFromHttpsToPlainHttpIsRefused) {
  server_.Route("/plain", Reply::Ok("readable by anyone on the path"));
  for (const std::string& location : {server_.Url("/plain"), "HTTP://127.0.0.1:" + std::to_string(server_.Port()) + "/plain"}) {
    SCOPED_TRACE(location);
    secure_.Route("/file", RedirectTo(location));
    const FetchResult fetch = OpenUrl(secure_.Url("/file"));
    ASSERT_FALSE(fetch.sent);
    EXPECT_EQ(fetch.sendError, ERROR_HTTP_REDIRECT_FAILED);
  }
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u) << "the plain server was asked";
}

}  // namespace
}  // namespace tarvik::test
