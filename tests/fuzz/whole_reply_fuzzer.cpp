// Fuzzes the HTTP client with whole replies: a server on 127.0.0.1 answers one request with
// the input, head and body alike, and closes. Whatever it sends, the client's calls return
// (the request fails or the reply reads to its end), throw nothing, and hand over no more body
// than was sent. Redirects are not followed, so nothing goes anywhere but to 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/inet/internet.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Answers each connection with the reply set last, once the request's head is in.
class OneReplyServer {
 public:
  OneReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(listener_ >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    Check(::listen(listener_, 16) == 0);
    socklen_t length = sizeof address;
    Check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  std::uint16_t Port() const { return port_; }

  void SetReply(std::string reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void Serve() {
    while (true) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t count = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
      }
      ::close(connection);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void QueryEverything(HINTERNET request) {
  const DWORD levels[] = {HTTP_QUERY_STATUS_CODE, HTTP_QUERY_STATUS_TEXT,    HTTP_QUERY_VERSION,
                          HTTP_QUERY_RAW_HEADERS_CRLF, HTTP_QUERY_CONTENT_TYPE, HTTP_QUERY_CONTENT_LENGTH,
                          HTTP_QUERY_LOCATION};
  for (DWORD level : levels) {
    WCHAR text[256];
    DWORD size = sizeof text;
    HttpQueryInfoW(request, level, text, &size, nullptr);
    DWORD number = 0;
    size = sizeof number;
    HttpQueryInfoW(request, level | HTTP_QUERY_FLAG_NUMBER, &number, &size, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OneReplyServer* const server = new OneReplyServer;
  static const std::u16string url = Wide("http://127.0.0.1:" + std::to_string(server->Port()) + "/file");
  try {
    server->SetReply(std::string(reinterpret_cast<const char*>(data), size));
    HINTERNET session = InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    Check(session != nullptr);
    HINTERNET request = InternetOpenUrlW(session, url.c_str(), nullptr, 0, INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
    if (request) {
      QueryEverything(request);
      std::size_t total = 0;
      char buffer[1000];
      DWORD count = 0;
      while (InternetReadFile(request, buffer, sizeof buffer, &count) && count > 0) total += count;
      Check(total <= size);
      InternetCloseHandle(request);
    }
    InternetCloseHandle(session);
  } catch (...) {
    // No reply may make the client throw at its caller.
    std::abort();
  }
  return 0;
}
