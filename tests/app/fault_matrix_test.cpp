// The file fetch against every fault that a server, the network or the local disk can
// throw at it. Each case starts from a good file at the local path; whatever goes wrong,
// the user hears of it once, the good file stays byte for byte, nothing is left beside
// it, the fetch comes back within the client's time-outs and every handle is closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/downloader_dlg.h"
#include "build_settings.h"
#include "tests/support/proxyless_test.h"
#include "tests/support/inet_testing.h"
#include "platform/inet/internet.h"
#include "platform/text/text_encoding.h"
#include "tests/support/files.h"
#include "tests/support/hostile_replies.h"
#include "tests/support/loopback_server.h"
#include "tests/support/null_screen.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_dialog.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarvik::test::LoopbackServer;
using tarvik::test::ReadFile;
using tarvik::test::Reply;
using tarvik::test::TestDialog;
using tarvik::test::WriteFile;

namespace {

const std::string kVendor = tarvik::ToUtf8(TARVIK_VENDOR_HOST);
constexpr char kLtoPath[] = "\\Application Data\\Global Locate\\Gpsct\\lto.dat";
constexpr char kMissingFolderPath[] = "\\Application Data\\Global Locate\\Missing\\lto.dat";
constexpr char kLtoFile[] = "Application Data/Global Locate/Gpsct/lto.dat";
// The good file that every case starts from; binary, so that any rewrite shows.
const std::string kPreviousFile = std::string("good orbit data\0\r\n\xff\x80", 21);

// Short time-outs, so that the stalls end quickly; the bound on a fetch follows from them.
// Only the stalls get them: on a loaded machine the server's thread may not answer a good
// request within 300 ms, and a reply that came late is no fault of the client's.
constexpr auto kConnectTimeout = std::chrono::milliseconds(1000);
constexpr auto kIdleTimeout = std::chrono::milliseconds(300);
constexpr auto kFetchBound = std::chrono::seconds(3);

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// How the request leaves Tarvik.
enum class Reach {
  kProxy,         // through http_proxy to the loopback server, which answers with the reply
  kClosedPort,    // straight to a port on 127.0.0.1 where nothing listens
  kUnresolvable,  // straight to a host under .invalid
};

// What stands at the local path when the fetch runs.
enum class Local {
  kGoodFile,       // the previous file, writable
  kMissingFolder,  // the fetch is given a path in a folder that does not exist
  kReadOnlyFile,   // the previous file, without any write bit
  kDiskFull,       // the previous file, and room for only a few bytes more
};

struct FaultCase {
  std::string name;  // also the URL path on the server
  Reply reply;
  std::u16string message;  // what the user is told; empty for a good reply
  std::optional<std::string> newFile;  // the file afterwards; none: the previous one
  Reach reach = Reach::kProxy;
  Local local = Local::kGoodFile;
  // The box's secondary text, where this matrix checks it: "{PROXY}" stands for the loopback
  // server as the proxy, "{ROOT}" for the device root. message_detail_test.cpp has the rest.
  std::optional<std::string> detail = std::nullopt;
};

// While alive, writes beyond a few bytes into any file fail as on a full disk, with an
// error instead of the signal that would end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousAction_);
    getrlimit(RLIMIT_FSIZE, &previousLimit_);
    rlimit limit = previousLimit_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previousLimit_);
    sigaction(SIGXFSZ, &previousAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction previousAction_ {};
  rlimit previousLimit_{};
};

// What one fetch did, as the user and the wire saw it.
struct Outcome {
  std::vector<NullScreen::MessageBoxEvent> boxes;
  std::vector<std::size_t> handlesAtBox;
  bool fetched = false;                      // the dialog ran and the fetch came back
  std::vector<std::size_t> closesAtBox;       // handles closed by then
  std::vector<tarvik::inet::HandleType> closed;  // in the order they closed
  Clock::duration took{};
  std::vector<tarvik::test::RecordedRequest> requests;  // the ones this fetch brought
  std::size_t connections = 0;                           // accepted during this fetch
};

class FaultMatrix : public tarvik::test::ProxylessTest {
 protected:
  void TearDown() override { tarvik::inet::ResetTimeoutsForTesting(); }

  std::vector<FaultCase> Cases() const {
    const std::string body = tarvik::test::PatternPrefix(10000);
    return {
        {"closed-port", Reply::Ok(body), u"HttpSendRequest failed: 12029", {}, Reach::kClosedPort},
        {"unresolvable-host", Reply::Ok(body), u"HttpSendRequest failed: 12007", {}, Reach::kUnresolvable},
        {"stall-before-headers", Reply::StallBeforeHeaders(), u"HttpSendRequest failed: 12002", {}},
        {"stall-in-body", Reply::StallInBody(body, 6000), u"InternetReadFile failed: 12002", {}},
        {"cut-body", Reply::CutBody(body, 6000), u"InternetReadFile failed: 12030", {}},
        {"reset-in-body", Reply::ResetInBody(body, 6000), u"InternetReadFile failed: 12031", {}, Reach::kProxy,
         Local::kGoodFile,
         "The connection to the proxy server {PROXY} closed before the whole file arrived; the previous file was "
         "kept. Try again later."},
        {"broken-chunked", Reply::BrokenChunked(tarvik::test::PatternPrefix(3000)),
         u"InternetReadFile failed: 12152", {}, Reach::kProxy, Local::kGoodFile,
         "The proxy server {PROXY} sent a reply that is not valid HTTP; the previous file was kept. Try again later."},
        {"not-found", Reply::Status(404), u"HTTP status 404", {}},
        {"server-error", Reply::Status(500), u"HTTP status 500", {}, Reach::kProxy, Local::kGoodFile,
         "The server " + kVendor + ":80 answered \"500 Internal Server Error\" for /server-error (through the "
         "proxy); the previous file was kept. The server has a problem; try again later."},
        // What the server sent is the server's, even when the proxy carried it.
        {"redirect-loop", Reply::Redirect(302, "/redirect-loop"), u"HttpSendRequest failed: 12156", {}, Reach::kProxy,
         Local::kGoodFile,
         "The server " + kVendor + ":80 (through the proxy server {PROXY}) redirected the request too many times; "
         "the previous file was kept."},
        {"redirect-to-file", Reply::Redirect(302, "file:///etc/passwd"), u"HttpSendRequest failed: 12156", {},
         Reach::kProxy, Local::kGoodFile,
         "The server " + kVendor + ":80 (through the proxy server {PROXY}) redirected the request to "
         "file:///etc/passwd, which is not an http or https address; the previous file was kept."},
        {"redirect-to-ftp", Reply::Redirect(307, "ftp://127.0.0.1/pub/lto.dat"), u"HttpSendRequest failed: 12156", {},
         Reach::kProxy, Local::kGoodFile,
         "The server " + kVendor + ":80 (through the proxy server {PROXY}) redirected the request to "
         "ftp://127.0.0.1/pub/lto.dat, which is not an http or https address; the previous file was kept."},
        // A network's sign-in page comes with status 200; whatever its white space, case or
        // byte-order mark, and however far into the body it starts, it is not the file.
        {"web-page", Reply::Ok("<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Wi-Fi</body></html>\n"),
         u"InternetReadFile failed: 12152", {}, Reach::kProxy, Local::kGoodFile,
         "The server " + kVendor + ":80 (through the proxy server {PROXY}) sent a web page instead of the file, for "
         "example a network's sign-in page; the previous file was kept. Sign in to the network with a web browser, "
         "then try again."},
        {"web-page-bom-blank-case", Reply::Ok("\xEF\xBB\xBF \r\n\t<HtMl lang=\"en\"><body>Sign in</body></HtMl>"),
         u"InternetReadFile failed: 12152", {}},
        {"web-page-doctype-case", Reply::Chunked("\n\n<!doctype HTML><title>Portal</title>" + body, 7),
         u"InternetReadFile failed: 12152", {}},
        {"web-page-after-a-block-of-blanks", Reply::Ok(std::string(5000, ' ') + "<html>" + body),
         u"InternetReadFile failed: 12152", {}},
        // Nothing else about a body is judged.
        {"html-later-in-the-file", Reply::Ok("orbit <html>\n"), u"", "orbit <html>\n"},
        {"cut-short-tag", Reply::Ok(" <htm"), u"", " <htm"},
        {"xml", Reply::Ok("<?xml version=\"1.0\"?><html/>"), u"", "<?xml version=\"1.0\"?><html/>"},
        {"doctype-of-another-kind", Reply::Ok("<!DOCTYPE svg>"), u"", "<!DOCTYPE svg>"},
        {"two-byte-order-marks", Reply::Ok("\xEF\xBB\xBF\xEF\xBB\xBF<html>"), u"", "\xEF\xBB\xBF\xEF\xBB\xBF<html>"},
        {"huge-header", Reply::HugeHeader(1024 * 1024), u"HttpSendRequest failed: 12152", {}},
        {"missing-folder", Reply::Ok(body),
         u"Cannot write \\Application Data\\Global Locate\\Missing\\lto.dat: 3", {}, Reach::kProxy,
         Local::kMissingFolder},
        {"read-only-file", Reply::Ok(body), u"Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 5",
         {}, Reach::kProxy, Local::kReadOnlyFile},
        {"disk-full", Reply::Ok(tarvik::test::PatternPrefix(64 * 1024)),
         u"Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 112", {}, Reach::kProxy,
         Local::kDiskFull,
         "Could not write {ROOT}/Application Data/Global Locate/Gpsct/lto.dat: the disk is full; the previous file "
         "was kept. Free some space, then try again."},
        {"good-body", Reply::Ok(body), u"", body},
        {"empty-body", Reply::Ok(""), u"", ""},
        {"every-byte-value", Reply::Ok(tarvik::test::AllByteValues()), u"", tarvik::test::AllByteValues()},
    };
  }

  const FaultCase& Find(const std::vector<FaultCase>& cases, const std::string& name) const {
    for (const FaultCase& c : cases) {
      if (c.name == name) return c;
    }
    throw std::logic_error("no case " + name);
  }

  std::string UrlOf(const FaultCase& c) const {
    switch (c.reach) {
      case Reach::kClosedPort:
        return "http://127.0.0.1:" + std::to_string(closedPort_) + "/" + c.name;
      case Reach::kUnresolvable:
        return "http://tarvik-faults.invalid/" + c.name;
      case Reach::kProxy:
        break;
    }
    return "http://" + kVendor + "/" + c.name;
  }

  // Puts the good file in place, serves the case's reply and runs one fetch in the dialog.
  Outcome Fetch(const FaultCase& c) {
    const fs::path file = root_ / kLtoFile;
    fs::remove(file);
    WriteFile(file, kPreviousFile);
    if (c.local == Local::kReadOnlyFile) {
      fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    if (c.reach == Reach::kProxy) {
      environment_.Set("http_proxy", server_.BaseUrl());
    } else {
      environment_.Unset("http_proxy");
    }
    server_.Route(kVendor, "/" + c.name, c.reply);
    // Every other case must end at once of itself, without waiting for any time-out.
    const bool stalls = c.reply.fault == Reply::Fault::kStallBeforeHeaders || c.reply.fault == Reply::Fault::kStallInBody;
    if (stalls) {
      tarvik::inet::SetTimeoutsForTesting(kConnectTimeout, kIdleTimeout);
    } else {
      tarvik::inet::ResetTimeoutsForTesting();
    }

    Outcome outcome;
    const std::size_t requestsBefore = server_.Requests().size();
    const std::size_t connectionsBefore = server_.ConnectionsAccepted();
    screen_->messageBoxes.clear();
    tarvik::inet::ForgetClosedHandlesForTesting();
    screen_->onMessageBox = [&](const NullScreen::MessageBoxEvent&) {
      outcome.handlesAtBox.push_back(tarvik::inet::OpenHandleCount());
      outcome.closesAtBox.push_back(tarvik::inet::ClosedHandlesForTesting().size());
    };
    screen_->onModal = [&](HWND) {
      const CString url(tarvik::FromUtf8(UrlOf(c)));
      const char* local = c.local == Local::kMissingFolder ? kMissingFolderPath : kLtoPath;
      std::optional<FileSizeLimit> limit;
      if (c.local == Local::kDiskFull) limit.emplace(1024);
      const auto start = Clock::now();
      dialog_.DownloadFile(url, local);
      outcome.took = Clock::now() - start;
      outcome.fetched = true;
    };
    dialog_.DoModal();
    screen_->onModal = nullptr;
    screen_->onMessageBox = nullptr;

    outcome.boxes = screen_->messageBoxes;
    outcome.closed = tarvik::inet::ClosedHandlesForTesting();
    const auto requests = server_.Requests();
    outcome.requests.assign(requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore), requests.end());
    outcome.connections = server_.ConnectionsAccepted() - connectionsBefore;
    return outcome;
  }

  // Every name below the device root, so that a temporary file or a stray folder shows.
  std::set<std::string> TreeNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      names.insert(fs::relative(entry.path(), root_).string());
    }
    return names;
  }

  ScopedNullScreen screen_;
  LoopbackServer server_;
  TestDialog dialog_;
  tarvik::test::ScopedEnvironment environment_;
  tarvik::test::TemporaryDeviceRoot device_{{"Application Data/Global Locate/Gpsct"}};
  const fs::path& root_ = device_.Path();
  const std::uint16_t closedPort_ = tarvik::test::ClosedPort();
};

TEST_F(FaultMatrix, EveryFaultIsReportedOnceAndKeepsTheGoodFile) {
  const std::set<std::string> tree = {"Application Data", "Application Data/Global Locate",
                                      "Application Data/Global Locate/Gpsct", kLtoFile};
  const auto start = Clock::now();
  for (const FaultCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Fetch(c);
    ASSERT_TRUE(outcome.fetched);

    if (c.message.empty()) {
      EXPECT_TRUE(outcome.boxes.empty()) << tarvik::ToUtf8(outcome.boxes.front().text);
    } else {
      ASSERT_EQ(outcome.boxes.size(), 1u);
      EXPECT_EQ(outcome.boxes[0].text, c.message);
      EXPECT_FALSE(outcome.boxes[0].detail.empty()) << "every failure is explained";
      if (c.detail) {
        std::string detail = *c.detail;
        const std::pair<std::string, std::string> names[] = {
            {"{PROXY}", "127.0.0.1:" + std::to_string(server_.Port())}, {"{ROOT}", root_.string()}};
        for (const auto& [name, value] : names) {
          if (const std::size_t at = detail.find(name); at != std::string::npos) detail.replace(at, name.size(), value);
        }
        EXPECT_EQ(tarvik::ToUtf8(outcome.boxes[0].detail), detail);
      }
      EXPECT_EQ(outcome.boxes[0].caption, AfxGetAppName());
      EXPECT_EQ(outcome.boxes[0].type, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
      EXPECT_EQ(outcome.handlesAtBox, std::vector<std::size_t>{3}) << "the box comes before the handles close";
      EXPECT_EQ(outcome.closesAtBox, std::vector<std::size_t>{0});
    }
    using tarvik::inet::HandleType;
    EXPECT_EQ(outcome.closed, (std::vector<HandleType>{HandleType::kRequest, HandleType::kConnection, HandleType::kSession}))
        << "last opened first";
    EXPECT_EQ(ReadFile(root_ / kLtoFile), c.newFile.value_or(kPreviousFile));
    EXPECT_EQ(TreeNames(), tree) << "nothing may be left beside the file";
    if (c.local == Local::kReadOnlyFile) {
      EXPECT_EQ(fs::status(root_ / kLtoFile).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    EXPECT_LT(outcome.took, kFetchBound);
    EXPECT_EQ(tarvik::inet::OpenHandleCount(), 0u);

    if (c.reach == Reach::kProxy) {
      ASSERT_FALSE(outcome.requests.empty());
      EXPECT_EQ(outcome.requests[0].requestLine, "GET http://" + kVendor + "/" + c.name + " HTTP/1.1");
    } else {
      EXPECT_TRUE(outcome.requests.empty());
      EXPECT_EQ(outcome.connections, 0u) << "nothing may reach the server";
    }
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

// A hostile reply ends its own fetch at most: the process goes on, a refused reply keeps the good
// file, an accepted one replaces it, and nothing is left beside it either way.
TEST_F(FaultMatrix, HostileRepliesEndOnlyTheirOwnFetch) {
  const std::set<std::string> tree = {"Application Data", "Application Data/Global Locate",
                                      "Application Data/Global Locate/Gpsct", kLtoFile};
  for (const tarvik::test::HostileReply& hostile : tarvik::test::HostileReplies()) {
    SCOPED_TRACE(hostile.name);
    using FailsAt = tarvik::test::HostileReply::FailsAt;
    const std::u16string call = hostile.failsAt == FailsAt::kSend ? u"HttpSendRequest" : u"InternetReadFile";
    FaultCase c{std::string("hostile-") + hostile.name, Reply::Raw(hostile.bytes), u"", std::nullopt};
    if (hostile.failsAt == FailsAt::kNothing) {
      c.newFile = hostile.body;
    } else {
      c.message = call + u" failed: " + tarvik::FromUtf8(std::to_string(hostile.error));
    }
    const Outcome outcome = Fetch(c);
    ASSERT_TRUE(outcome.fetched);
    std::vector<std::u16string> texts;
    for (const NullScreen::MessageBoxEvent& box : outcome.boxes) texts.push_back(box.text);
    EXPECT_EQ(texts, c.message.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.message});
    EXPECT_EQ(ReadFile(root_ / kLtoFile), c.newFile.value_or(kPreviousFile));
    EXPECT_EQ(TreeNames(), tree) << "nothing may be left beside the file";
    EXPECT_EQ(tarvik::inet::OpenHandleCount(), 0u);
  }
}

// A thousand fetches of the quick faults and a good one leave no descriptor and no handle behind.
TEST_F(FaultMatrix, ManyFetchesLeakNothing) {
  const std::vector<FaultCase> cases = Cases();
  const std::vector<const FaultCase*> quick = {&Find(cases, "good-body"), &Find(cases, "not-found"),
                                               &Find(cases, "closed-port"), &Find(cases, "cut-body"),
                                               &Find(cases, "missing-folder")};
  // Warm up once, so that whatever the client keeps for the process's lifetime is open already.
  for (const FaultCase* c : quick) Fetch(*c);
  // The pool keeps the last kept-alive connection, and the server here its end of it; whether
  // a failed fetch left one depends on how much of its reply had come in. Both counts follow
  // a good fetch, so each holds exactly that one connection.
  const FaultCase& good = Find(cases, "good-body");
  Fetch(good);

  // The server closes its end of a connection just after the client has; give it that moment.
  const auto settledCount = [] {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::size_t count = OpenDescriptorCount();
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::size_t again = OpenDescriptorCount();
      if (again == count) break;
      count = again;
    }
    return count;
  };
  const std::size_t before = settledCount();

  int wrongOutcomes = 0;
  for (int round = 0; round < 1000; ++round) {
    const FaultCase& c = *quick[static_cast<std::size_t>(round) % quick.size()];
    const Outcome outcome = Fetch(c);
    const bool asExpected = c.message.empty() ? outcome.boxes.empty()
                                              : outcome.boxes.size() == 1 && outcome.boxes[0].text == c.message;
    if (!asExpected && wrongOutcomes++ == 0) {
      ADD_FAILURE() << "round " << round << ": " << c.name << " brought " << outcome.boxes.size() << " boxes"
                    << (outcome.boxes.empty() ? "" : ", the first: " + tarvik::ToUtf8(outcome.boxes[0].text));
    }
  }
  EXPECT_EQ(wrongOutcomes, 0);
  EXPECT_EQ(tarvik::inet::OpenHandleCount(), 0u);
  Fetch(good);
  EXPECT_EQ(settledCount(), before);
}

}  // namespace
