/*
 * A small HTTP/1 server bound to the loopback address, with one accept thread and one thread for
 * each connection. A connection thread collects bytes until a head is complete, parses it, reads
 * the body and calls the handler, then repeats while the connection is kept. Handlers run on these
 * threads, possibly several at once, and must do their own locking. The mutex guards the client
 * list and the switch to stopping; Stop wakes whatever is blocked in poll, socket calls or a
 * pause, then joins the threads.
 */
#include "tools/loopback_httpd/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/text/ascii.h"

namespace tarvik::httpd {
namespace {

using text::EqualsIgnoringCase;

// A request head longer than this is refused; a request body longer than this too.
constexpr std::size_t kMaxHeadSize = 64 * 1024;
constexpr std::size_t kMaxBodySize = 1024 * 1024;

// Reads errno at the time of the call, so call it before any cleanup that could overwrite errno.
std::system_error SystemError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// The result is a view into the caller's text and lives no longer than that text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end the
    // whole process. A send may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Whether the client wants the connection kept after this request.
bool KeepsAlive(const Request& request) {
  const std::optional<std::string> connection = request.Header("Connection");
  if (connection && EqualsIgnoringCase(Trim(*connection), "close")) return false;
  // HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it asks
  // for close.
  if (request.version == "HTTP/1.0") return connection && EqualsIgnoringCase(Trim(*connection), "keep-alive");
  return true;
}

}  // namespace

// The first matching line wins, whatever the case of its name. A header that is present but empty
// gives an empty string, not nullopt.
std::optional<std::string> Request::Header(std::string_view name) const {
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && EqualsIgnoringCase(std::string_view(line).substr(0, colon), name)) {
      return std::string(Trim(std::string_view(line).substr(colon + 1)));
    }
  }
  return std::nullopt;
}

// Names keep their order, spelling and duplicates; a line without a colon is returned whole.
std::vector<std::string> Request::HeaderNames() const {
  std::vector<std::string> names;
  for (const std::string& line : headerLines) names.push_back(line.substr(0, line.find(':')));
  return names;
}

// Expects the head without its closing blank line, and a fresh Request, since header lines are
// appended. On false the request may be partly filled.
bool ParseRequestHead(std::string_view head, Request& request) {
  std::size_t lineEnd = head.find("\r\n");
  request.requestLine = std::string(head.substr(0, lineEnd));
  while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
    const std::size_t next = head.find("\r\n", lineEnd + 2);
    const std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos : next - lineEnd - 2);
    if (!line.empty()) request.headerLines.emplace_back(line);
    lineEnd = next;
  }

  const std::string_view requestLine = request.requestLine;
  const std::size_t firstSpace = requestLine.find(' ');
  // Cutting at the first and last space leaves any spaces in between to the target; a line with
  // just one space is refused.
  const std::size_t lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return false;
  request.method = std::string(requestLine.substr(0, firstSpace));
  request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
  request.version = std::string(requestLine.substr(lastSpace + 1));
  if (request.method.empty() || request.target.empty() || !request.version.starts_with("HTTP/1.")) return false;

  std::string_view target = request.target;
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    request.absoluteForm = true;
    const std::string_view rest = target.substr(scheme + 3);
    const std::size_t pathStart = rest.find_first_of("/?");
    request.host = std::string(rest.substr(0, pathStart));
    target = pathStart == std::string_view::npos ? std::string_view("/") : rest.substr(pathStart);
  } else if (const std::optional<std::string> host = request.Header("Host")) {
    request.host = *host;
  }
  const std::size_t query = target.find('?');
  request.path = std::string(target.substr(0, query));
  if (request.path.empty()) request.path = "/";
  if (query != std::string_view::npos) request.query = std::string(target.substr(query + 1));
  return true;
}

// False tells a handler to stop producing output: the server is stopping, the connection was
// reset, or the peer can no longer be written to.
bool Connection::Send(std::string_view bytes) {
  if (server_.Stopping() || reset_) return false;
  return SendAll(socket_, bytes);
}

// True when the full time has passed, false when the server is stopping, in which case the wait
// ends early.
bool Connection::Pause(std::chrono::milliseconds time) { return server_.WaitUnlessStopping(time); }

void Connection::WaitForStop() { server_.WaitUnlessStopping(std::nullopt); }

void Connection::Reset() {
  // A zero linger time makes close() send a reset instead of an orderly end.
  const linger abortive{1, 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  // The reset goes out only when Serve closes the socket after the handler returns; until then
  // this flag blocks further sends.
  reset_ = true;
  closeAfterReply_ = true;
}

Server::Server(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw SystemError("pipe2");
  wakeRead_ = pipeEnds[0];
  wakeWrite_ = pipeEnds[1];

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    // The error is captured before the close calls, which may change errno. The destructor does
    // not run for a constructor that throws, so the descriptors are closed here.
    const auto error = SystemError("socket");
    ::close(wakeRead_);
    ::close(wakeWrite_);
    throw error;
  }
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // With port 0 the system picks a port at bind, and getsockname writes it back into address for
  // port_.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const auto error = SystemError("bind");
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    throw error;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listener and the pipe at once.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server() {
  // The accept thread polls these descriptors, so it must have ended before they are closed.
  Stop();
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

// Must not be called from a handler: it joins the connection threads, and a thread cannot join
// itself. It waits for running handlers to return.
void Server::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so AcceptLoop either sees it before adding a client or has already
    // listed the client for the shutdown below. It also keeps a waiter from missing the
    // notification between its check and its sleep.
    if (stopping_.exchange(true)) return;
    // Shutting a socket down wakes its thread from recv() and send(); closing is its own job.
    for (Client& client : clients_) {
      if (client.socket >= 0) ::shutdown(client.socket, SHUT_RDWR);
    }
  }
  stopped_.notify_all();
  const char wake = 1;
  // The accept loop polls without a time limit; this byte is what ends that wait.
  while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
  }
  // Joined without holding the mutex, which both the accept loop and ending connection threads
  // still need to take.
  if (acceptThread_.joinable()) acceptThread_.join();
  // No client is added once the accept loop has ended.
  for (Client& client : clients_) {
    if (client.thread.joinable()) client.thread.join();
  }
  clients_.clear();
}

bool Server::WaitUnlessStopping(std::optional<std::chrono::milliseconds> time) {
  std::unique_lock lock(mutex_);
  if (time) {
    stopped_.wait_for(lock, *time, [this] { return Stopping(); });
  } else {
    stopped_.wait(lock, [this] { return Stopping(); });
  }
  return !Stopping();
}

void Server::ReapFinished() {
  std::list<Client> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      // The successor is taken first, because splice moves the node into the other list. Splicing
      // keeps its address, so the Client pointer held by its thread stays valid.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), clients_, it);
      it = next;
    }
  }
  for (Client& client : finished) client.thread.join();
}

void Server::AcceptLoop() {
  while (!Stopping()) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents) return;
    if (!(watched[0].revents & POLLIN)) continue;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    const int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Finished threads are collected when a new connection arrives, or else by Stop. This takes
    // the mutex itself, so it must come before the lock below.
    ReapFinished();

    std::lock_guard lock(mutex_);
    if (Stopping()) {
      ::close(socket);
      return;
    }
    Client& client = clients_.emplace_back();
    client.socket = socket;
    const std::size_t number = ++accepted_;
    // The thread is stored while the mutex is held. Even a connection that ends at once cannot set
    // done before then, so ReapFinished finds a thread it can join.
    client.thread = std::thread([this, &client, number] { Serve(&client, number); });
  }
}

void Server::Serve(Client* client, std::size_t number) {
  const int socket = client->socket;
  // Kept across requests: bytes that arrive beyond one request are the start of the next.
  std::string received;
  char chunk[16 * 1024];
  // Appends what the peer sends next; false once it has gone.
  const auto receiveMore = [&] {
    while (true) {
      const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      received.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
  };

  bool open = true;
  while (open && !Stopping()) {
    std::size_t headEnd;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos && received.size() <= kMaxHeadSize) {
      if (!receiveMore()) {
        open = false;
        break;
      }
      // A request starts with a method name: anything else, a TLS handshake say, gets its
      // answer at once rather than a wait for a blank line that never comes.
      if (!(received.front() >= 'A' && received.front() <= 'Z')) break;
    }
    if (!open) break;

    Request request;
    request.connection = number;
    if (headEnd == std::string::npos || !ParseRequestHead(std::string_view(received).substr(0, headEnd), request)) {
      SendAll(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    received.erase(0, headEnd + 4);

    std::size_t bodyLength = 0;
    if (const std::optional<std::string> length = request.Header("Content-Length")) {
      bodyLength = std::strtoull(length->c_str(), nullptr, 10);
    }
    // Bodies are measured by Content-Length alone. With a transfer encoding the start of the next
    // request would be unknown, so the connection ends here.
    if (bodyLength > kMaxBodySize || request.Header("Transfer-Encoding")) {
      SendAll(socket, "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    // Part of the body may have come with the head. With 30 bytes left and a length of 20, nothing
    // more is read and 10 bytes stay for the next request.
    while (received.size() < bodyLength) {
      if (!receiveMore()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    request.body = received.substr(0, bodyLength);
    received.erase(0, bodyLength);

    Connection connection(*this, socket);
    handler_(request, connection);
    open = !connection.closeAfterReply_ && KeepsAlive(request);
  }

  // Closing and clearing the socket under the mutex keeps Stop from shutting down a descriptor
  // number that the system has meanwhile given to something else.
  std::lock_guard lock(mutex_);
  ::close(socket);
  client->socket = -1;
  client->done = true;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status without an entry still gets a non-empty phrase, so a status line built from it
    // keeps its form.
    default: return "Status";
  }
}

}  // namespace tarvik::httpd
