// Serves the files below one folder, as the demo's assistance-data server does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/loopback_httpd/http_server.h"

namespace tarvik::httpd {

class FileServer {
 public:
  // Throws std::system_error when root is not a folder.
  explicit FileServer(const std::string& root);

  struct Outcome {
    int status = 0;
    std::uint64_t bodyBytes = 0;
  };

  // Answers GET and HEAD with the file the path names, 404 when it names none.
  Outcome Serve(const Request& request, Connection& connection) const;

  // The file a request path names: percent escapes decoded, no "." or ".." component, inside
  // the root also after symbolic links are followed, and a regular file.
  std::optional<std::string> FileFor(std::string_view path) const;

 private:
  std::string root_;  // absolute, without symbolic links
};

}  // namespace tarvik::httpd
