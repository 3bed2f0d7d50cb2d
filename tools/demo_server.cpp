// tarvik-demo-server: serves a folder of sample assistance-data files on 127.0.0.1.
//
//   tarvik-demo-server --root DIR [--port N] [--port-file F]
//
// Port 0, the default, lets the system pick one. The port in use is written to stdout and,
// when asked, to the port file. Each request line is logged to stderr. Runs until SIGINT or
// SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/loopback_httpd/file_server.h"
#include "tools/loopback_httpd/http_server.h"

namespace {

struct Options {
  std::string root;
  unsigned long port = 0;
  std::string portFile;
};

void PrintUsage() { std::fputs("usage: tarvik-demo-server --root DIR [--port N] [--port-file F]\n", stderr); }

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (name == "--root") {
      options.root = value;
    } else if (name == "--port") {
      char* end = nullptr;
      options.port = std::strtoul(value, &end, 10);
      if (*value == '\0' || *end != '\0' || options.port > 65535) return std::nullopt;
    } else if (name == "--port-file") {
      options.portFile = value;
    } else {
      return std::nullopt;
    }
  }
  if (options.root.empty()) return std::nullopt;
  return options;
}

// Written beside the final name and renamed, so a reader never sees half a number.
bool WritePortFile(const std::string& path, std::uint16_t port) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    PrintUsage();
    return 2;
  }

  // The signals are taken by sigwait below, so no server thread may receive them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    const tarvik::httpd::FileServer files(options->root);
    std::mutex logMutex;
    tarvik::httpd::Server server(
        [&](const tarvik::httpd::Request& request, tarvik::httpd::Connection& connection) {
          const tarvik::httpd::FileServer::Outcome outcome = files.Serve(request, connection);
          std::lock_guard lock(logMutex);
          std::fprintf(stderr, "%s -> %d (%llu bytes)\n", request.requestLine.c_str(), outcome.status,
                       static_cast<unsigned long long>(outcome.bodyBytes));
        },
        static_cast<std::uint16_t>(options->port));

    if (!options->portFile.empty() && !WritePortFile(options->portFile, server.Port())) {
      std::fprintf(stderr, "tarvik-demo-server: cannot write %s\n", options->portFile.c_str());
      return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvik-demo-server: %s\n", error.what());
    return 1;
  }
  return 0;
}
