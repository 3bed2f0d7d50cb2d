/*
 * Serves canned replies over real sockets and breaks them on cue. The Reply factories merely fill
 * in fields; SendReply is where those fields turn into bytes, pauses, closes and resets. For an
 * incoming request the server calls Handle, which records it, wakes waiters, picks a reply through
 * ReplyFor and passes it to SendReply, with BodySender cutting the body into pieces. Routes and
 * recorded requests share one mutex, which is released before sending starts, so a stalled reply
 * holds up neither Route nor Requests.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tools/loopback_httpd/pattern.h"

namespace tarvik::test {
namespace {

// Bounds a single send when neither chunking nor dripping asks for less: a plain body of 150000
// bytes goes out as 65536, 65536 and 18928.
constexpr std::size_t kLargestPiece = 64 * 1024;

std::string HostWithoutPort(std::string_view host) {
  // An IPv6 literal has colons of its own, so the cut comes after the bracket: "[::1]:8080" gives
  // "[::1]".
  if (!host.empty() && host.front() == '[') return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

std::string Hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// Sends the body bytes [from, to) of a reply, framed and paced as the reply says.
class BodySender {
 public:
  BodySender(const Reply& reply, httpd::Connection& connection) : reply_(reply), connection_(connection) {}

  bool Send(std::uint64_t from, std::uint64_t to) {
    const bool chunked = reply_.framing == Reply::Framing::kChunked || reply_.framing == Reply::Framing::kBrokenChunked;
    std::size_t pieceLimit = kLargestPiece;
    // A chunk size of 0 is raised to 1: an empty piece would be written as the chunk that ends the
    // body, and the loop below would not advance.
    if (chunked) pieceLimit = std::min(pieceLimit, std::max<std::size_t>(reply_.chunkSize, 1));
    if (reply_.dripBytes > 0) pieceLimit = std::min(pieceLimit, reply_.dripBytes);

    for (std::uint64_t position = from; position < to;) {
      std::string_view piece = Piece(position, static_cast<std::size_t>(std::min<std::uint64_t>(pieceLimit, to - position)));
      bool sent = chunked ? connection_.Send(Hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n")
                          : connection_.Send(piece);
      if (!sent) return false;
      position += piece.size();
      // No pause follows the last piece: 25 bytes dripped by 10 go out as 10, 10 and 5 with two
      // pauses.
      if (reply_.dripBytes > 0 && position < to && !connection_.Pause(reply_.dripEvery)) return false;
    }
    return true;
  }

 private:
  std::string_view Piece(std::uint64_t position, std::size_t most) const {
    // Pattern bytes are taken by absolute position, so a huge body needs no buffer and a send
    // resumed after a stall continues the same sequence.
    if (reply_.patternBytes > 0) return httpd::PatternRun(position).substr(0, most);
    return std::string_view(reply_.body).substr(static_cast<std::size_t>(position), most);
  }

  const Reply& reply_;
  httpd::Connection& connection_;
};

// Returns whether the reply should go on. Without a time it blocks until the server stops, and
// then there is nothing left to send.
bool Stall(const Reply& reply, httpd::Connection& connection) {
  if (reply.stallFor) return connection.Pause(*reply.stallFor);
  connection.WaitForStop();
  return false;
}

void SendReply(const Reply& reply, const RecordedRequest& request, bool reused, httpd::Connection& connection) {
  using Fault = Reply::Fault;
  using Framing = Reply::Framing;
  if (reply.fault == Fault::kCloseBeforeHeaders || (reply.fault == Fault::kCloseIfReused && reused)) {
    connection.CloseAfterReply();
    return;
  }
  if (reply.fault == Fault::kStallBeforeHeaders && !Stall(reply, connection)) return;
  if (reply.fault == Fault::kRaw) {
    connection.Send(reply.body);
    connection.CloseAfterReply();
    return;
  }

  const std::uint64_t length = reply.patternBytes > 0 ? reply.patternBytes : reply.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(httpd::ReasonPhrase(reply.status)) + "\r\n";
  for (const std::string& line : reply.headers) head += line + "\r\n";
  switch (reply.framing) {
    case Framing::kContentLength:
      head += "Content-Length: " + std::to_string(length) + "\r\n";
      break;
    case Framing::kChunked:
    case Framing::kBrokenChunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case Framing::kUntilClose:
      head += "Connection: close\r\n";
      // Set before the body goes out, because a HEAD request returns early below and must still
      // close the connection.
      connection.CloseAfterReply();
      break;
  }
  head += "\r\n";
  // HEAD gets the head alone, with the length the body would have had; the body faults below do
  // not happen for it.
  if (!connection.Send(head) || request.method == "HEAD") return;

  BodySender body(reply, connection);
  const bool faultInBody = reply.fault == Fault::kCutBody || reply.fault == Fault::kResetInBody || reply.fault == Fault::kStallInBody;
  // Clamped to the body: faultAfter 40 on 100 bytes sends 40 under an announced length of 100,
  // while 500 sends all 100.
  const std::uint64_t firstPart = faultInBody ? std::min(reply.faultAfter, length) : length;
  if (!body.Send(0, firstPart)) return;
  switch (reply.fault) {
    case Fault::kCutBody:
      connection.CloseAfterReply();
      return;
    case Fault::kResetInBody:
      connection.Reset();
      return;
    case Fault::kStallInBody:
      // After a timed stall the rest goes out from where the first part ended, and the end of the
      // chunked framing still follows.
      if (!Stall(reply, connection) || !body.Send(firstPart, length)) return;
      break;
    case Fault::kCloseAfterReply:
      connection.CloseAfterReply();
      break;
    default:
      break;
  }

  // Reached when the body was sent in full; a cut or reset reply has returned by now, so its
  // chunked body lacks this terminator.
  if (reply.framing == Framing::kChunked) {
    connection.Send("0\r\n\r\n");
  } else if (reply.framing == Framing::kBrokenChunked) {
    connection.Send("not-a-size\r\n\r\n");
    connection.CloseAfterReply();
  }
}

}  // namespace

Reply Reply::Ok(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type: application/octet-stream");
  return reply;
}

Reply Reply::Status(int status) {
  Reply reply;
  reply.status = status;
  const std::string text = std::to_string(status) + " " + std::string(httpd::ReasonPhrase(status));
  reply.body = "<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>\n";
  reply.headers.emplace_back("Content-Type: text/html");
  return reply;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply reply = Status(status);
  reply.headers.push_back("Location: " + location);
  return reply;
}

Reply Reply::Chunked(std::string body, std::size_t chunkSize) {
  Reply reply = Ok(std::move(body));
  reply.framing = Framing::kChunked;
  reply.chunkSize = chunkSize;
  return reply;
}

Reply Reply::BrokenChunked(std::string bodyBefore) {
  Reply reply = Chunked(std::move(bodyBefore), 1000);
  reply.framing = Framing::kBrokenChunked;
  return reply;
}

Reply Reply::Pattern(std::uint64_t length) {
  Reply reply = Ok("");
  reply.patternBytes = length;
  return reply;
}

Reply Reply::HugeHeader(std::size_t length) {
  Reply reply = Ok("body");
  reply.headers.push_back("X-Huge: " + std::string(length, 'h'));
  return reply;
}

Reply Reply::CloseBeforeHeaders() {
  Reply reply;
  reply.fault = Fault::kCloseBeforeHeaders;
  return reply;
}

Reply Reply::StallBeforeHeaders(std::optional<std::chrono::milliseconds> time) {
  Reply reply = Ok("late");
  reply.fault = Fault::kStallBeforeHeaders;
  reply.stallFor = time;
  return reply;
}

Reply Reply::CutBody(std::string body, std::uint64_t sent) {
  Reply reply = Ok(std::move(body));
  reply.fault = Fault::kCutBody;
  reply.faultAfter = sent;
  return reply;
}

Reply Reply::ResetInBody(std::string body, std::uint64_t sent) {
  Reply reply = CutBody(std::move(body), sent);
  reply.fault = Fault::kResetInBody;
  return reply;
}

Reply Reply::StallInBody(std::string body, std::uint64_t sent, std::optional<std::chrono::milliseconds> time) {
  Reply reply = CutBody(std::move(body), sent);
  reply.fault = Fault::kStallInBody;
  reply.stallFor = time;
  return reply;
}

Reply Reply::Drip(std::string body, std::size_t bytes, std::chrono::milliseconds every) {
  Reply reply = Ok(std::move(body));
  reply.dripBytes = bytes;
  reply.dripEvery = every;
  return reply;
}

Reply Reply::Raw(std::string bytes) {
  // Status, headers and framing keep their defaults and are ignored, since SendReply returns
  // before it reads them.
  Reply reply;
  reply.body = std::move(bytes);
  reply.fault = Fault::kRaw;
  return reply;
}

Reply Reply::ClosedAfterReply(std::string body) {
  Reply reply = Ok(std::move(body));
  reply.fault = Fault::kCloseAfterReply;
  return reply;
}

// The first request on a connection gets the body and a later one gets a bare close, which is what
// a client sees when a kept-alive connection has expired.
Reply Reply::ClosedIfReused(std::string body) {
  Reply reply = Ok(std::move(body));
  reply.fault = Fault::kCloseIfReused;
  return reply;
}

Reply& Reply::WithHeader(std::string line) {
  headers.push_back(std::move(line));
  return *this;
}

std::string AllByteValues() {
  std::string bytes(256, '\0');
  for (int value = 0; value < 256; ++value) bytes[static_cast<std::size_t>(value)] = static_cast<char>(value);
  return bytes;
}

std::string PatternPrefix(std::size_t length) {
  std::string bytes;
  // One run may not cover the length, so runs are joined, each asked for at the offset reached so
  // far; the last is trimmed.
  while (bytes.size() < length) {
    const std::string_view run = httpd::PatternRun(bytes.size());
    bytes.append(run.substr(0, length - bytes.size()));
  }
  return bytes;
}

// The handler captures this. server_ is the last member declared, so the mutex and containers that
// Handle uses exist before the server does.
LoopbackServer::LoopbackServer()
    : server_(std::make_unique<httpd::Server>(
          [this](const RecordedRequest& request, httpd::Connection& connection) { Handle(request, connection); })) {}

// Stops before the members are destroyed, as a reply in progress may still use them.
LoopbackServer::~LoopbackServer() { server_->Stop(); }

void LoopbackServer::Route(std::string path, Reply reply) { Route("", std::move(path), std::move(reply)); }

void LoopbackServer::Route(std::string host, std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  // A second route for the same key replaces the first; a reply already being sent is a copy and
  // stays as it was.
  routes_.insert_or_assign(std::make_pair(std::move(host), std::move(path)), std::move(reply));
}

std::string LoopbackServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::u16string LoopbackServer::WideUrl(std::string_view path) const { return Wide(Url(path)); }

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::optional<Reply> LoopbackServer::ReplyFor(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  if (auto exact = routes_.find({HostWithoutPort(request.host), request.path}); exact != routes_.end()) {
    return exact->second;
  }
  if (auto anyHost = routes_.find({"", request.path}); anyHost != routes_.end()) return anyHost->second;
  return std::nullopt;
}

void LoopbackServer::Handle(const RecordedRequest& request, httpd::Connection& connection) {
  bool reused = false;
  {
    std::lock_guard lock(mutex_);
    // The check comes before the push, or the request would find itself and count as reused.
    reused = std::any_of(requests_.begin(), requests_.end(),
                         [&](const RecordedRequest& earlier) { return earlier.connection == request.connection; });
    requests_.push_back(request);
  }
  // Waiters wake before the reply is sent, so a test can wait for a request whose reply stalls.
  arrived_.notify_all();
  SendReply(ReplyFor(request).value_or(Reply::Status(404)), request, reused, connection);
}

std::uint16_t ClosedPort() {
  // A port that was bound and closed again is free for anyone: another test's
  // server, or this client's own outgoing connection, took it now and then
  // and the connection was answered. A socket that stays bound but never
  // listens keeps the port, and the kernel still refuses connections to it.
  static const std::uint16_t port = [] {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw std::runtime_error("socket() failed");
    // The port stays 0, so bind picks a free one and getsockname tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (!bound) throw std::runtime_error("bind() on 127.0.0.1 failed");
    return ntohs(address.sin_port);
  }();
  return port;
}

std::u16string Wide(std::string_view text) {
  std::u16string wide;
  // Goes through unsigned char, as a plain char may be signed: byte 0xE9 becomes 0x00E9, not
  // 0xFFE9.
  for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return wide;
}

}  // namespace tarvik::test
