// What a failure's message box says below its text. The text stays as the fetch and the probe
// word it, byte for byte; the secondary text comes from the platform's record of the failure
// the number names and says what the failing call worked on: the server and its port, the
// status line's reason, the host path that was tried.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/downloader_dlg.h"
#include "platform/files/device_root.h"
#include "platform/inet/failure_words.h"
#include "tests/support/inet_testing.h"
#include "tests/support/proxyless_test.h"
#include "platform/text/printable.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/failure_record.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/null_screen.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_dialog.h"

namespace fs = std::filesystem;
using tarvik::test::LoopbackServer;
using tarvik::test::Reply;
using tarvik::test::TestDialog;

namespace {

constexpr char kLtoPath[] = "\\Application Data\\Global Locate\\Gpsct\\lto.dat";
constexpr char kMissingPath[] = "\\Application Data\\Global Locate\\Missing\\lto.dat";
constexpr char kRootHint[] =
    "The device root comes from TARVIK_DEVICE_ROOT. Point it at the handheld's folder, or unset it to choose the "
    "folder in the menu.";

constexpr auto kIdleTimeout = std::chrono::milliseconds(300);

// What stands at the local path when the fetch runs.
// kDefaultRoot: no variable, no saved choice and no default folder, so no handheld is found.
enum class Local { kGood, kMissingFolder, kReadOnlyFile, kLinkedFolder, kMissingRoot, kDefaultRoot };

struct DetailCase {
  const char* name;  // also the URL path on the server
  Reply reply;
  // The URL's authority: "{SERVER}" for the loopback server, "{CLOSED}" for a port where none
  // listens, or a host name.
  std::string authority;
  Local local;
  // "{ROOT}" stands for the device root, "{NOWHERE}" for a folder that is not there, "{SERVER}"
  // for 127.0.0.1 and the server's port, "{CLOSED}" for the closed port.
  std::string text;
  std::string detail;
  // Whose advice follows a missing root: the window's or tarvik-fetch's.
  tarvik::files::RootAdvice advice = tarvik::files::RootAdvice::kWindowMenu;
};

class MessageDetail : public tarvik::test::ProxylessTest {
 protected:
  void TearDown() override { tarvik::inet::ResetTimeoutsForTesting(); }

  std::string Filled(std::string text) const {
    const std::pair<std::string, std::string> names[] = {
        {"{SERVER}", "127.0.0.1:" + std::to_string(server_.Port())},
        {"{CLOSED}", "127.0.0.1:" + std::to_string(closedPort_)},
        {"{ROOT}", root_.string()},
        {"{NOWHERE}", (root_ / "nowhere").string()},
    };
    for (const auto& [name, value] : names) {
      for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }

  // Runs one fetch as the dialog would and returns the boxes it showed.
  std::vector<NullScreen::MessageBoxEvent> Fetch(const DetailCase& c) {
    const fs::path gpsct = root_ / "Application Data/Global Locate/Gpsct";
    const fs::path elsewhere = root_ / "elsewhere";
    fs::remove_all(gpsct);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    if (c.local == Local::kLinkedFolder) {
      fs::create_directory_symlink(elsewhere, gpsct);
    } else {
      tarvik::test::WriteFile(gpsct / "lto.dat", "previous");
    }
    if (c.local == Local::kReadOnlyFile) fs::permissions(gpsct / "lto.dat", fs::perms::owner_read);
    if (c.local == Local::kMissingRoot) {
      environment_.Set("TARVIK_DEVICE_ROOT", (root_ / "nowhere").string());
    } else if (c.local == Local::kDefaultRoot) {
      environment_.Unset("TARVIK_DEVICE_ROOT");
      environment_.Set("XDG_DATA_HOME", (root_ / "nowhere").string());
      environment_.Set("XDG_CONFIG_HOME", (root_ / "nowhere").string());
    } else {
      environment_.Set("TARVIK_DEVICE_ROOT", root_.string());
    }
    server_.Route(std::string("/") + c.name, c.reply);
    // Only the stall waits for the short time-out. On a loaded machine the server's thread
    // may answer any other request later than 300 ms, which is no fault of the client's.
    if (c.reply.fault == Reply::Fault::kStallBeforeHeaders) {
      tarvik::inet::SetTimeoutsForTesting(std::chrono::milliseconds(1000), kIdleTimeout);
    } else {
      tarvik::inet::ResetTimeoutsForTesting();
    }

    tarvik::files::SetRootAdvice(c.advice);
    screen_->messageBoxes.clear();
    bool fetched = false;
    screen_->onModal = [&](HWND) {
      const std::string url = "http://" + Filled(c.authority) + "/" + c.name;
      dialog_.DownloadFile(CString(tarvik::FromUtf8(url)), c.local == Local::kMissingFolder ? kMissingPath : kLtoPath);
      fetched = true;
    };
    dialog_.DoModal();
    tarvik::files::SetRootAdvice(tarvik::files::RootAdvice::kWindowMenu);
    screen_->onModal = nullptr;
    EXPECT_TRUE(fetched) << "the fetch never ran";
    if (fs::exists(gpsct / "lto.dat")) fs::permissions(gpsct / "lto.dat", fs::perms::owner_all);
    return screen_->messageBoxes;
  }

  ScopedNullScreen screen_;
  LoopbackServer server_;
  TestDialog dialog_;
  tarvik::test::TemporaryDeviceRoot device_{{"Application Data/Global Locate"}};
  const fs::path& root_ = device_.Path();
  // After the device root, so that it puts TARVIK_DEVICE_ROOT back before the root goes.
  tarvik::test::ScopedEnvironment environment_;
  const std::uint16_t closedPort_ = tarvik::test::ClosedPort();
};

TEST_F(MessageDetail, EachFailureIsExplainedBelowItsUnchangedText) {
  const std::string body = tarvik::test::PatternPrefix(10000);
  const std::vector<DetailCase> cases = {
      {"refused", Reply::Ok(body), "{CLOSED}", Local::kGood, "HttpSendRequest failed: 12029",
       "Could not connect to {CLOSED}. It is not accepting connections or cannot be reached; check the network "
       "connection, then try again."},
      {"not-resolved", Reply::Ok(body), "tarvik-detail.invalid", Local::kGood, "HttpSendRequest failed: 12007",
       "The server name tarvik-detail.invalid could not be found. Check the network connection, then try again."},
      {"time-out", Reply::StallBeforeHeaders(), "{SERVER}", Local::kGood, "HttpSendRequest failed: 12002",
       "{SERVER} did not answer for 0.3 seconds. The server or the network may be busy or down; try again later."},
      {"cut-body", Reply::CutBody(body, 6000), "{SERVER}", Local::kGood, "InternetReadFile failed: 12030",
       "The connection to {SERVER} closed before the whole file arrived; the previous file was kept. Try again later."},
      // A reason phrase of the server's own: it can only come from the status line.
      {"not-here", Reply::Raw("HTTP/1.1 404 Nothing Here Today\r\nContent-Length: 0\r\n\r\n"), "{SERVER}", Local::kGood,
       "HTTP status 404",
       "The server {SERVER} answered \"404 Nothing Here Today\" for /not-here; the previous file was kept. The file "
       "is not on the server; check the server address."},
      {"missing-folder", Reply::Ok(body), "{SERVER}", Local::kMissingFolder,
       "Cannot write \\Application Data\\Global Locate\\Missing\\lto.dat: 3",
       std::string("Could not write {ROOT}/Application Data/Global Locate/Missing/lto.dat: the folder {ROOT}/Application "
                   "Data/Global Locate/Missing does not exist. ") +
           kRootHint},
      {"missing-root", Reply::Ok(body), "{SERVER}", Local::kMissingRoot,
       "Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 3",
       std::string("Could not write {NOWHERE}/Application Data/Global Locate/Gpsct/lto.dat: the device root folder "
                   "{NOWHERE} does not exist. ") +
           kRootHint},
      {"no-handheld", Reply::Ok(body), "{SERVER}", Local::kDefaultRoot,
       "Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 3",
       "Could not write {NOWHERE}/tarvik/device/Application Data/Global Locate/Gpsct/lto.dat: the device root "
       "folder {NOWHERE}/tarvik/device does not exist. The device root comes from the default folder (no handheld "
       "is mounted). Connect the handheld, or choose its folder with \u201cHandheld Folder\u2026\u201d in the menu."},
      {"no-handheld-fetch", Reply::Ok(body), "{SERVER}", Local::kDefaultRoot,
       "Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 3",
       "Could not write {NOWHERE}/tarvik/device/Application Data/Global Locate/Gpsct/lto.dat: the device root "
       "folder {NOWHERE}/tarvik/device does not exist. The device root comes from the default folder (no handheld "
       "is mounted). Connect the handheld, or name its folder with --device-root.",
       tarvik::files::RootAdvice::kCommandLine},
      {"read-only", Reply::Ok(body), "{SERVER}", Local::kReadOnlyFile,
       "Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 5",
       "Could not write {ROOT}/Application Data/Global Locate/Gpsct/lto.dat: the file or its folder is read-only; the "
       "previous file was kept. Make it writable, then try again."},
      {"linked-folder", Reply::Ok(body), "{SERVER}", Local::kLinkedFolder,
       "Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 5",
       "Could not write {ROOT}/Application Data/Global Locate/Gpsct/lto.dat: a folder on the way is a symbolic link, "
       "and links below the device root are refused. Put a real folder in its place, or point TARVIK_DEVICE_ROOT "
       "at a tree without links."},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<NullScreen::MessageBoxEvent> boxes = Fetch(c);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, tarvik::FromUtf8(Filled(c.text))) << "the text is the fetch's own, byte for byte";
    EXPECT_EQ(tarvik::ToUtf8(boxes[0].detail), Filled(c.detail));
    EXPECT_EQ(boxes[0].caption, AfxGetAppName());
  }
}

// A server's words reach the box, its accessible description and the terminal with every
// control written out, so a status line cannot set a terminal's title or clear its screen.
TEST_F(MessageDetail, AReasonPhraseShowsNoControlRaw) {
  const struct {
    const char* name;
    std::string reason;
    std::string shown;
  } cases[] = {
      {"escape", "Not\x1b]0;OWNED\x07\x1b[2J", "Not\\x1b]0;OWNED\\x07\\x1b[2J"},
      {"c1-as-utf-8", "Not\xc2\x9b" "2J", "Not\\x9b2J"},
      {"raw-8-bit", "Not\x9b" "2J\xff", "Not\\x9b2J\\xff"},
      {"utf-8-stays", "Nicht gefunden \xe2\x80\x93 \xc3\xbc", "Nicht gefunden \xe2\x80\x93 \xc3\xbc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DetailCase fetch{c.name, Reply::Raw("HTTP/1.1 404 " + c.reason + "\r\nContent-Length: 0\r\n\r\n"),
                           "{SERVER}", Local::kGood, "", ""};
    const std::vector<NullScreen::MessageBoxEvent> boxes = Fetch(fetch);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"HTTP status 404");
    EXPECT_EQ(tarvik::ToUtf8(boxes[0].detail),
              Filled("The server {SERVER} answered \"404 " + c.shown + "\" for /" + c.name +
                     "; the previous file was kept. The file is not on the server; check the server address."));
  }
}

// A proxy setting that names no usable proxy is named, with what is wrong with it; nothing is sent.
TEST_F(MessageDetail, AnUnusableProxySettingIsNamedWithItsFault) {
  const struct {
    const char* variable;
    std::string value;
    std::string fault;
  } cases[] = {
      {"http_proxy", "::::", "names no proxy server"},
      {"http_proxy", "http://", "names no proxy server"},
      {"http_proxy", "http://:3128", "names no proxy server"},
      {"http_proxy", "http://127.0.0.1:99999", "has a port that is not a number from 1 to 65535"},
      {"http_proxy", "127.0.0.1:3128x", "has a port that is not a number from 1 to 65535"},
      {"ALL_PROXY", "ftp://127.0.0.1:21",
       "names a kind of proxy that is not supported: it must start with http://, https://, socks4://, socks4a://, "
       "socks5:// or socks5h://, or with the proxy's name"},
      {"http_proxy", "http://\x1b[2J:1", "has a proxy server name that is not valid"},
      {"http_proxy", "proxy server:3128", "has a proxy server name that is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    for (const std::string& name : tarvik::test::ProxyVariables()) environment_.Unset(name);
    environment_.Set(c.variable, c.value);
    const DetailCase fetch{"proxied", Reply::Ok("file"), "{SERVER}", Local::kGood, "", ""};
    const std::vector<NullScreen::MessageBoxEvent> boxes = Fetch(fetch);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"HttpSendRequest failed: 12007");
    EXPECT_EQ(tarvik::ToUtf8(boxes[0].detail), "The proxy setting " + std::string(c.variable) + "=" +
                                                   tarvik::PrintableText(c.value) + " " + c.fault +
                                                   ". Correct it or unset it, then try again.");
  }
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u);
}

// The probe's box names no number: it is explained by the failure that the last error holds.
TEST_F(MessageDetail, TheProbesBoxIsExplainedByTheFailedOpen) {
  dialog_.m_strStatus = CString(tarvik::FromUtf8("http://127.0.0.1:" + std::to_string(closedPort_) + "/probe"));
  bool probed = false;
  screen_->onModal = [&](HWND) {
    dialog_.OnUrlOpen();
    probed = true;
  };
  dialog_.DoModal();
  ASSERT_TRUE(probed);
  ASSERT_EQ(screen_->messageBoxes.size(), 1u);
  EXPECT_EQ(screen_->messageBoxes[0].text, u"Failed to open WinInet");
  EXPECT_EQ(tarvik::ToUtf8(screen_->messageBoxes[0].detail),
            "Could not connect to 127.0.0.1:" + std::to_string(closedPort_) +
                ". It is not accepting connections or cannot be reached; check the network connection, then try "
                "again.");
}

// A record explains the one box that shows its failure; a later code, or a box that shows
// another number, gets nothing from it.
TEST(FailureExplanation, ARecordExplainsOneMatchingBoxOnly) {
  ScopedNullScreen screen;
  tarvik::inet::NetworkFailure connect;
  connect.host = "127.0.0.1";
  connect.port = 7;
  const FailureRecord record = tarvik::inet::NetworkFailureRecord(12029, connect);
  const std::string withHost =
      "Could not connect to 127.0.0.1:7. It is not accepting connections or cannot be reached; check the network "
      "connection, then try again.";
  const std::string plain = "Could not connect to the server. Check the network connection, then try again.";

  RecordFailure(record);
  AfxMessageBox(u"HttpSendRequest failed: 12007");  // not the recorded failure, nor the last error
  AfxMessageBox(u"HttpSendRequest failed: 12029");
  AfxMessageBox(u"HttpSendRequest failed: 12029");  // the record is taken: the number alone
  RecordFailure(record);
  SetLastError(12029);  // a new failure with the same number: the record is not its
  AfxMessageBox(u"HttpSendRequest failed: 12029");
  RecordFailure(tarvik::inet::StatusFailureRecord(404, {}));
  AfxMessageBox(u"Failed to open WinInet");  // a status is no last error: 12029 explains this box

  ASSERT_EQ(screen->messageBoxes.size(), 5u);
  EXPECT_EQ(tarvik::ToUtf8(screen->messageBoxes[0].detail), "");
  EXPECT_EQ(tarvik::ToUtf8(screen->messageBoxes[1].detail), withHost);
  EXPECT_EQ(tarvik::ToUtf8(screen->messageBoxes[2].detail), plain);
  EXPECT_EQ(tarvik::ToUtf8(screen->messageBoxes[3].detail), plain);
  EXPECT_EQ(tarvik::ToUtf8(screen->messageBoxes[4].detail), plain);
  EXPECT_EQ(screen->messageBoxes[1].text, u"HttpSendRequest failed: 12029");
}

}  // namespace
