// The demo's assistance-data server: which file a request names, and the program itself
// serving the sample files to the download's call sequence.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/inet/inet_test.h"
#include "tests/support/files.h"
#include "tools/loopback_httpd/file_server.h"

// Checks the demo's file server at two levels. The first test calls the path mapping directly on a
// temporary tree with symbolic links. The second spawns the server program, waits for the port it
// writes to a file, and fetches the samples over loopback with the download's call sequence. The
// child's output goes to files in the temporary folder, and these are compared only after the
// child has been stopped.
extern char** environ;

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

TEST(FileServer, MapsAPathToAFileBelowTheRootAndNowhereElse) {
  TemporaryFolder folder;
  const fs::path root = folder.Path() / "root";
  WriteFile(root / "a.txt", "a");
  WriteFile(root / "sub" / "b.dat", "b");
  WriteFile(folder.Path() / "outside" / "secret.txt", "secret");
  // The first two links lead out of the root and must give no file; inner-link resolves to a file
  // below it and is allowed.
  fs::create_symlink(folder.Path() / "outside" / "secret.txt", root / "link");
  fs::create_directory_symlink(folder.Path() / "outside", root / "dirlink");
  fs::create_symlink(root / "a.txt", root / "inner-link");
  const httpd::FileServer files(root.string());
  // The expected paths are built on the canonical root, because the server answers with resolved
  // names: /inner-link comes back as /a.txt.
  const std::string realRoot = fs::canonical(root).string();

  // Escapes are decoded: %61 is 'a' and gives /a.txt, while %2e%2e is '..' and is refused. A dot
  // segment is refused even where it would stay below the root, as in /sub/../a.txt, whereas a
  // doubled slash collapses.
  const struct {
    const char* path;
    const char* file;  // below the root, or nullptr for none
  } cases[] = {
      {"/a.txt", "/a.txt"},
      {"/sub/b.dat", "/sub/b.dat"},
      {"/sub//b.dat", "/sub/b.dat"},
      {"/%61.txt", "/a.txt"},
      {"/inner-link", "/a.txt"},
      {"/../outside/secret.txt", nullptr},
      {"/sub/../a.txt", nullptr},
      {"/./a.txt", nullptr},
      {"/%2e%2e/outside/secret.txt", nullptr},
      {"/sub%2f..%2fa.txt", nullptr},
      {"/link", nullptr},
      {"/dirlink/secret.txt", nullptr},
      {"/sub", nullptr},
      {"/", nullptr},
      {"/missing", nullptr},
      {"a.txt", nullptr},
      {"/%zz", nullptr},
      {"/a.txt%", nullptr},
      {"/a.txt%00", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> file = files.FileFor(c.path);
    if (c.file) {
      EXPECT_EQ(file, realRoot + c.file) << c.path;
    } else {
      EXPECT_EQ(file, std::nullopt) << c.path;
    }
  }
}

// One request over a plain socket, for what a client library would tidy up first.
std::string RawExchange(std::uint16_t port, const std::string& request) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // When the connect or the send falls short the reply stays empty and the caller's check fails.
  // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the test
  // program.
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // The loop ends when the server closes, so the request has to ask for Connection: close.
    ssize_t count;
    while ((count = ::recv(socket, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(socket);
  return reply;
}

// tarvik-demo-server run as its own process, stopped with SIGTERM.
class DemoServerProcess {
 public:
  explicit DemoServerProcess(const fs::path& folder) : portFile_(folder / "port"), log_(folder / "log"), out_(folder / "out") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn wants non-const argument pointers, so the strings sit in locals that live until
    // the call returns.
    std::string program = TARVIK_DEMO_SERVER;
    std::string root = TARVIK_DEMO_FILES;
    std::string portFile = portFile_.string();
    char* argv[] = {program.data(), const_cast<char*>("--root"), root.data(), const_cast<char*>("--port-file"),
                    portFile.data(), nullptr};
    // posix_spawn returns its error number, so zero means the child was started. After a failure
    // Port gives 0 at once and the destructor does nothing.
    spawned_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~DemoServerProcess() {
    if (spawned_ && !stopped_) Stop();
  }

  // The port from the port file, once the server has written it; 0 if it never does.
  std::uint16_t Port() const {
    // 250 tries 20 ms apart give the server about five seconds. The file is opened afresh each
    // time, since it may not exist yet or may still be empty.
    for (int attempt = 0; attempt < 250 && spawned_; ++attempt) {
      std::ifstream in(portFile_);
      unsigned port = 0;
      if (in >> port) return static_cast<std::uint16_t>(port);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // Ends the server; its exit status.
  int Stop() {
    // Set so that the destructor does not signal or wait again once the child is reaped. Call this
    // only after a successful spawn: pid_ is 0 until then, and kill with 0 signals the caller's
    // own process group.
    stopped_ = true;
    ::kill(pid_, SIGTERM);
    // This is the raw wait status: 0 means a normal exit with code 0, while a child ended by the
    // signal itself gives a non-zero value.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return status;
  }

  std::string Log() const { return ReadFile(log_); }
  std::string Out() const { return ReadFile(out_); }

 private:
  fs::path portFile_;
  fs::path log_;
  fs::path out_;
  pid_t pid_ = 0;
  bool spawned_ = false;
  bool stopped_ = false;
};

using DemoServerTest = InetTest;

TEST_F(DemoServerTest, ServesEverySampleFileToTheDownload) {
  // Declared before the process object and so destroyed after it.
  TemporaryFolder folder;
  DemoServerProcess demo(folder.Path());
  const std::uint16_t port = demo.Port();
  ASSERT_NE(port, 0) << "the server wrote no port file";

  const char* samples[] = {"/cgi-bin/now",      "/ntp.txt",          "/2day/latest/lto.dat", "/2day/latest/svstatus.txt",
                           "/7day/latest/lto.dat", "/7day/latest/svstatus.txt", "/gps/DownloadTime.txt", "/gps/NtpList.txt",
                           "/gps/lto.dat",      "/gps/svstatus.txt", "/gps/2day.php",        "/gps/10day.php"};
  for (const char* sample : samples) {
    const FetchResult fetch = FetchLikeDownload(Wide("http://127.0.0.1:" + std::to_string(port) + sample));
    ASSERT_TRUE(fetch.sent) << sample << ": " << fetch.sendError;
    EXPECT_EQ(fetch.status, 200u) << sample;
    // sample + 1 drops the leading slash, for joining an absolute path would discard the folder in
    // front of it.
    const std::string expected = ReadFile(fs::path(TARVIK_DEMO_FILES) / (sample + 1));
    EXPECT_FALSE(expected.empty()) << sample;
    EXPECT_TRUE(fetch.read.body == expected) << sample;
  }

  {
    // As a proxy: the vendor's host name reaches it unresolved and is ignored.
    ScopedEnvironment environment;
    environment.Set("http_proxy", "http://127.0.0.1:" + std::to_string(port));
    const FetchResult viaProxy = FetchLikeDownload(u"http://vendor-server.invalid/7day/latest/lto.dat");
    ASSERT_TRUE(viaProxy.sent) << viaProxy.sendError;
    EXPECT_TRUE(viaProxy.read.body == ReadFile(fs::path(TARVIK_DEMO_FILES) / "7day/latest/lto.dat"));
  }

  const FetchResult missing = FetchLikeDownload(Wide("http://127.0.0.1:" + std::to_string(port) + "/gps/none.dat"));
  ASSERT_TRUE(missing.sent);
  EXPECT_EQ(missing.status, 404u);

  // The source folder holds files beside the samples; none may be reached from the root.
  const std::string escape = RawExchange(port, "GET /../demo_server.cpp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(escape.starts_with("HTTP/1.1 404 ")) << escape.substr(0, 40);

  EXPECT_EQ(demo.Stop(), 0) << "SIGTERM ends the server cleanly";
  EXPECT_EQ(demo.Out(), std::to_string(port) + "\n");
  const std::string log = demo.Log();
  EXPECT_NE(log.find("GET /gps/lto.dat HTTP/1.1"), std::string::npos) << log;
  // The whole URL in the request line shows that this fetch used the server as a proxy.
  EXPECT_NE(log.find("GET http://vendor-server.invalid/7day/latest/lto.dat HTTP/1.1"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarvik::test
