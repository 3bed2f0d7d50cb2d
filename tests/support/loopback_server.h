// A real HTTP server on 127.0.0.1 for tests: canned replies by path, faults on cue, and a
// record of every request as it arrived on the wire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/loopback_httpd/http_server.h"

namespace tarvik::test {

using RecordedRequest = httpd::Request;

// A canned reply, and how the server misbehaves while sending it.
struct Reply {
  enum class Framing {
    kContentLength,
    kChunked,
    kBrokenChunked,  // well-formed chunks for the body, then a chunk size that is no number
    kUntilClose,     // no length: the body ends when the connection does
  };
  enum class Fault {
    kNone,
    kCloseBeforeHeaders,  // accept the request and close without a byte
    kStallBeforeHeaders,  // say nothing for stallFor, or until the server stops
    kCutBody,             // close after faultAfter body bytes, short of the announced length
    kResetInBody,         // reset the connection after faultAfter body bytes
    kStallInBody,         // pause after faultAfter body bytes for stallFor, or until the server stops
    kRaw,                 // send the body as the whole reply, head included, and close
    kCloseAfterReply,     // send the whole reply, then close without having said so
    kCloseIfReused,       // on a connection that served a request before: close without a byte
  };

  int status = 200;
  std::vector<std::string> headers;  // extra header lines, without CR LF
  std::string body;
  std::uint64_t patternBytes = 0;  // when not 0, the body is this many bytes of the pattern
  Framing framing = Framing::kContentLength;
  std::size_t chunkSize = 1000;
  Fault fault = Fault::kNone;
  std::uint64_t faultAfter = 0;
  std::optional<std::chrono::milliseconds> stallFor;
  std::size_t dripBytes = 0;  // when not 0, the body goes out this many bytes every dripEvery
  std::chrono::milliseconds dripEvery{0};

  static Reply Ok(std::string body);
  static Reply Status(int status);  // with a short HTML body
  static Reply Redirect(int status, std::string location);
  static Reply Chunked(std::string body, std::size_t chunkSize);
  static Reply BrokenChunked(std::string bodyBefore);
  static Reply Pattern(std::uint64_t length);
  static Reply HugeHeader(std::size_t length);
  static Reply CloseBeforeHeaders();
  static Reply StallBeforeHeaders(std::optional<std::chrono::milliseconds> time = std::nullopt);
  static Reply CutBody(std::string body, std::uint64_t sent);
  static Reply ResetInBody(std::string body, std::uint64_t sent);
  static Reply StallInBody(std::string body, std::uint64_t sent,
                           std::optional<std::chrono::milliseconds> time = std::nullopt);
  static Reply Drip(std::string body, std::size_t bytes, std::chrono::milliseconds every);
  static Reply Raw(std::string bytes);
  static Reply ClosedAfterReply(std::string body);
  static Reply ClosedIfReused(std::string body);

  Reply& WithHeader(std::string line);
};

// The body of every byte value, 0 to 255 in order.
std::string AllByteValues();
// The first length bytes of the generated pattern.
std::string PatternPrefix(std::size_t length);

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Serves reply for path, whichever host is asked for.
  void Route(std::string path, Reply reply);
  // Serves reply for path when the request names host (without port): in an absolute-form
  // target, as a proxy receives it, or else in the Host header. Comes before a route for any host.
  void Route(std::string host, std::string path, Reply reply);

  std::uint16_t Port() const { return server_->Port(); }
  // "http://127.0.0.1:PORT"
  std::string BaseUrl() const;
  std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }
  std::u16string WideUrl(std::string_view path) const;

  std::vector<RecordedRequest> Requests() const;
  // Waits until count requests have arrived; false if they did not within timeout.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::size_t ConnectionsAccepted() const { return server_->ConnectionsAccepted(); }

  // Ends every connection and every stall at once.
  void Stop() { server_->Stop(); }

 private:
  void Handle(const RecordedRequest& request, httpd::Connection& connection);
  std::optional<Reply> ReplyFor(const RecordedRequest& request) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, Reply> routes_;  // (host or "", path)
  std::unique_ptr<httpd::Server> server_;
};

// A port on 127.0.0.1 on which nothing listens and that no other socket can
// take: it stays bound, without listening, for the life of the process.
std::uint16_t ClosedPort();

// ASCII text as UTF-16.
std::u16string Wide(std::string_view text);

}  // namespace tarvik::test
