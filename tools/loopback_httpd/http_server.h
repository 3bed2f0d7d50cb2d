// A small HTTP/1.1 server on 127.0.0.1 for the demo and the tests: one thread per connection,
// keep-alive, and a handler that writes each reply as raw bytes, so that it can also
// misbehave on purpose.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvik::httpd {

// A request as it arrived.
struct Request {
  std::string requestLine;               // without its CR LF
  std::vector<std::string> headerLines;  // in order, as sent, without CR LF
  std::string method;
  std::string target;   // as in the request line
  std::string version;  // "HTTP/1.1"
  bool absoluteForm = false;  // "GET http://host/path", as a proxy receives it
  std::string host;           // the target's authority, or else the Host header
  std::string path;           // the target's path, without the query
  std::string query;          // after "?", without it
  std::string body;
  std::size_t connection = 0;  // which connection brought it, counting from 1

  // The value of the first header of that name, any letter case.
  std::optional<std::string> Header(std::string_view name) const;
  // The names of all headers, in order.
  std::vector<std::string> HeaderNames() const;
};

// Splits a request head (the lines up to the blank line) into a Request. False when it is
// not HTTP/1.x.
bool ParseRequestHead(std::string_view head, Request& request);

class Server;

// The connection a reply goes out on, as the handler sees it.
class Connection {
 public:
  // Sends bytes; false once the peer has gone or the server is stopping.
  bool Send(std::string_view bytes);
  // Waits, cut short when the server stops; false then.
  bool Pause(std::chrono::milliseconds time);
  // Waits until the server stops.
  void WaitForStop();
  // Closes the connection once the handler returns, after the reply.
  void CloseAfterReply() { closeAfterReply_ = true; }
  // Closes at once with a reset (RST) instead of an orderly end.
  void Reset();

 private:
  friend class Server;
  Connection(Server& server, int socket) : server_(server), socket_(socket) {}

  Server& server_;
  int socket_;
  bool closeAfterReply_ = false;
  bool reset_ = false;
};

using Handler = std::function<void(const Request&, Connection&)>;

class Server {
 public:
  // Listens on 127.0.0.1 at port (0: one the system picks). Throws std::system_error.
  explicit Server(Handler handler, std::uint16_t port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t Port() const { return port_; }
  std::size_t ConnectionsAccepted() const { return accepted_.load(); }

  // Closes every connection, ends every wait in a handler, and joins all threads.
  void Stop();

 private:
  friend class Connection;
  struct Client {
    int socket = -1;
    std::thread thread;
    bool done = false;
  };

  void AcceptLoop();
  void Serve(Client* client, std::size_t number);
  void ReapFinished();
  bool Stopping() const { return stopping_.load(); }
  bool WaitUnlessStopping(std::optional<std::chrono::milliseconds> time);

  Handler handler_;
  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptThread_;

  std::mutex mutex_;
  std::condition_variable stopped_;
  std::list<Client> clients_;
};

// The reason phrase of a status code.
std::string_view ReasonPhrase(int status);

}  // namespace tarvik::httpd
