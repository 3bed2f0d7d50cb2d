/*
 * Answers HTTP requests with files from below one folder. The root is resolved once at
 * construction; each request path is then split and decoded, refused if a component could lead
 * elsewhere, resolved against that root and checked again. Serve streams the file it gets in
 * blocks through the Connection, or sends a small HTML error page. Nothing is changed after
 * construction, so several connection threads can share one object.
 */
#include "tools/loopback_httpd/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tarvik::httpd {
namespace {

constexpr std::size_t kSendBlock = 64 * 1024;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A stray or cut-off escape makes the whole text invalid: "%41" gives 4 * 16 + 1 = 65, "A", while
// "%4" and "%zz" give nullopt.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// Fails when any part of the path does not exist, so a missing file also ends as nullopt.
std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

std::string_view ContentTypeOf(std::string_view file) {
  if (file.ends_with(".dat")) return "application/octet-stream";
  return "text/plain";
}

// Each line in extraHeaders must bring its own CRLF. Content-Length counts the body even when
// withBody is false, because a HEAD reply announces what GET would send.
void SendStatus(Connection& connection, int status, std::string_view extraHeaders, bool withBody) {
  const std::string body = "<html><head><title>" + std::to_string(status) + " " + std::string(ReasonPhrase(status)) +
                           "</title></head><body><h1>" + std::string(ReasonPhrase(status)) + "</h1></body></html>\n";
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\r\n";
  reply += "Content-Type: text/html\r\n";
  reply += extraHeaders;
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (withBody) reply += body;
  connection.Send(reply);
}

}  // namespace

FileServer::FileServer(const std::string& root) {
  const std::optional<std::string> resolved = RealPath(root);
  struct stat info {};
  if (!resolved || ::stat(resolved->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    // When realpath failed, errno holds its reason; a path that did resolve is reported as not
    // being a folder.
    throw std::system_error(resolved ? ENOTDIR : errno, std::generic_category(), "not a folder: " + root);
  }
  root_ = *resolved;
}

std::optional<std::string> FileServer::FileFor(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string relative;
  std::size_t position = 1;
  while (position <= path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    // Splitting comes before decoding, so an escaped slash ends up inside a component and is
    // refused below instead of making a new level. "/a//b%20c" becomes "/a/b c", and "/%2e%2e/x"
    // is refused.
    const std::optional<std::string> component = PercentDecoded(path.substr(position, end - position));
    position = end + 1;
    if (!component) return std::nullopt;
    if (component->empty()) continue;
    // The explicit length 3 keeps the NUL in the set; a decoded NUL would otherwise cut the path
    // short in realpath.
    if (*component == "." || *component == ".." || component->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    relative += "/" + *component;
  }
  if (relative.empty()) return std::nullopt;

  // A symbolic link may point out of the root; what counts is where the file really is.
  const std::optional<std::string> resolved = RealPath(root_ + relative);
  // The added slash keeps siblings out: with root "/srv/data", "/srv/data2/x" does not pass.
  if (!resolved || !resolved->starts_with(root_ + "/")) return std::nullopt;
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return resolved;
}

FileServer::Outcome FileServer::Serve(const Request& request, Connection& connection) const {
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) {
    SendStatus(connection, 405, "Allow: GET, HEAD\r\n", true);
    return {405, 0};
  }
  const std::optional<std::string> file = FileFor(request.path);
  const int descriptor = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat info {};
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
    if (descriptor >= 0) ::close(descriptor);
    SendStatus(connection, 404, "", !head);
    return {404, 0};
  }

  // The size comes from the open descriptor, so it describes the very file being read even if the
  // name is replaced meanwhile.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(ContentTypeOf(*file)) + "\r\n";
  reply += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  bool sending = connection.Send(reply);
  std::uint64_t sent = 0;
  std::vector<char> block(kSendBlock);
  while (sending && !head && sent < size) {
    const ssize_t count = ::read(descriptor, block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    sending = connection.Send(std::string_view(block.data(), static_cast<std::size_t>(count)));
    if (sending) sent += static_cast<std::uint64_t>(count);
  }
  ::close(descriptor);
  // A file that shrank while it was sent cannot meet its Content-Length: end the connection.
  if (!head && sent < size) connection.CloseAfterReply();
  // The status stays 200 when sending broke off; bodyBytes then shows how much was passed on, and
  // is 0 for HEAD.
  return {200, sent};
}

}  // namespace tarvik::httpd
