// Measures the file fetch against curl on loopback, and the fetch's memory.
//
//   build/bench/download_bench [--mib N]
//   build/bench/download_bench --past-4gib
//
// It serves a generated body from an in-process server on 127.0.0.1, fetches
// it through DownloadFile with the null screen, then with `curl -s -o` from
// the same server, and prints both throughputs and their ratio. Then it runs
// itself twice more, fetching a 16 MiB and a 256 MiB body, and prints the peak
// resident memory of each. Both write below /dev/shm where it exists, so the
// disk is not what is measured. --past-4gib instead fetches a body of 4 GiB and
// 5 bytes (it needs that much room in /dev/shm) and checks that the progress
// text counted every byte instead of wrapping at 2^32.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/downloader_dlg.h"
#include "tests/support/null_screen.h"
#include "platform/text/text_encoding.h"
#include "tools/loopback_httpd/http_server.h"
#include "tools/loopback_httpd/pattern.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLocalPath = "\\Application Data\\Global Locate\\Gpsct\\lto.dat";

// A null screen that keeps no record of the texts, so a long body costs it nothing.
class QuietScreen : public NullScreen {
 public:
  void TextChanged(HWND window) override {
    ++textChanges;
    lastText = window->text;
  }
  long textChanges = 0;
  std::u16string lastText;
};

class BenchDialog : public CDownloaderDlg {
 public:
  using CDownloaderDlg::DownloadFile;
};

// Serves `size` bytes of the pattern for every request.
tarvik::httpd::Handler PatternBody(std::uint64_t size) {
  return [size](const tarvik::httpd::Request&, tarvik::httpd::Connection& connection) {
    if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")) return;
    for (std::uint64_t sent = 0; sent < size;) {
      std::string_view run = tarvik::httpd::PatternRun(sent);
      if (run.size() > size - sent) run = run.substr(0, size - sent);
      if (!connection.Send(run)) return;
      sent += run.size();
    }
  };
}

fs::path MakeDeviceRoot() {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "tarvik-bench-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  fs::create_directories(root / "Application Data/Global Locate/Gpsct");
  setenv("TARVIK_DEVICE_ROOT", root.c_str(), 1);
  unsetenv("http_proxy");
  return root;
}

// Fetches the body through DownloadFile; returns the seconds it took, and the last text
// the dialog showed when asked.
double FetchThroughTarvik(const std::string& url, std::u16string* lastText = nullptr) {
  QuietScreen screen;
  SetCurrentScreen(&screen);
  BenchDialog dialog;
  double seconds = 0;
  screen.onModal = [&](HWND) {
    dialog.m_nFileNo = 3;
    const auto start = Clock::now();
    dialog.DownloadFile(CString(tarvik::FromUtf8(url)), kLocalPath);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  };
  dialog.DoModal();
  SetCurrentScreen(nullptr);
  if (lastText) *lastText = screen.lastText;
  if (!screen.messageBoxes.empty()) {
    std::fprintf(stderr, "fetch failed: %s\n", tarvik::ToUtf8(screen.messageBoxes[0].text).c_str());
    std::exit(1);
  }
  return seconds;
}

double FetchThroughCurl(const std::string& url, const fs::path& out) {
  const std::string command = "curl -s -o '" + out.string() + "' '" + url + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool FileMatchesPattern(const fs::path& path, std::uint64_t size) {
  if (fs::file_size(path) != size) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t position = 0; position < size;) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 || !tarvik::httpd::MatchesPattern(position, {block.data(), got})) return false;
    position += got;
  }
  return true;
}

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Child mode: one fetch of `mib` MiB, then the peak resident memory in KiB.
int MeasurePeak(std::uint64_t mib) {
  const fs::path root = MakeDeviceRoot();
  tarvik::httpd::Server server(PatternBody(mib << 20));
  FetchThroughTarvik("http://127.0.0.1:" + std::to_string(server.Port()) + "/lto.dat");
  std::printf("%ld\n", PeakResidentKiB());
  fs::remove_all(root);
  return 0;
}

// The progress count of a body past 4 GiB: "ok" when the last text holds every byte.
int CheckPastFourGiB() {
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 5;
  const fs::path root = MakeDeviceRoot();
  tarvik::httpd::Server server(PatternBody(kSize));
  std::u16string lastText;
  const double seconds = FetchThroughTarvik("http://127.0.0.1:" + std::to_string(server.Port()) + "/lto.dat", &lastText);
  const std::u16string expected = tarvik::FromUtf8("File 3/4 :Downloaded " + std::to_string(kSize) + " bytes");
  fs::remove_all(root);
  std::printf("body of %llu bytes in %.1f s, last progress text: %s (%s)\n", static_cast<unsigned long long>(kSize),
              seconds, tarvik::ToUtf8(lastText).c_str(), lastText == expected ? "ok" : "WRONG");
  return lastText == expected ? 0 : 1;
}

long PeakOfChild(const char* self, int mib) {
  const std::string command = std::string("'") + self + "' --peak " + std::to_string(mib);
  FILE* child = popen(command.c_str(), "r");
  long kib = -1;
  if (!child || std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (child) pclose(child);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 256;
  if (argc == 2 && std::strcmp(argv[1], "--past-4gib") == 0) return CheckPastFourGiB();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--peak") == 0) return MeasurePeak(std::strtoull(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const std::uint64_t size = mib << 20;

  const fs::path root = MakeDeviceRoot();
  tarvik::httpd::Server server(PatternBody(size));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/lto.dat";

  // One warm-up of each, then the better of three runs, so a stray pause weighs less.
  double tarvik = 1e9, curl = 1e9;
  for (int run = 0; run < 4; ++run) {
    const double ours = FetchThroughTarvik(url);
    const double theirs = FetchThroughCurl(url, root / "curl.out");
    if (run > 0) {
      tarvik = std::min(tarvik, ours);
      curl = std::min(curl, theirs);
    }
  }
  const bool intact = FileMatchesPattern(root / "Application Data/Global Locate/Gpsct/lto.dat", size);
  fs::remove_all(root);

  const double mibs = static_cast<double>(size) / (1 << 20);
  std::printf("body: %llu MiB%s\n", static_cast<unsigned long long>(mib), intact ? "" : " (FILE DOES NOT MATCH)");
  std::printf("DownloadFile: %8.1f MiB/s\n", mibs / tarvik);
  std::printf("curl -s -o:   %8.1f MiB/s\n", mibs / curl);
  std::printf("ratio:        %8.3f (target >= 0.95)\n", curl / tarvik);

  const long small = PeakOfChild(argv[0], 16);
  const long large = PeakOfChild(argv[0], 256);
  std::printf("peak RSS, 16 MiB body:  %ld KiB\n", small);
  std::printf("peak RSS, 256 MiB body: %ld KiB\n", large);
  std::printf("growth:                 %ld KiB (target < 4096)\n", large - small);
  return intact ? 0 : 1;
}
