// The download plan, the file fetch and the URL probe, in process on the null
// screen, against a real HTTP server on 127.0.0.1 reached as the proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "tests/support/proxyless_test.h"
#include "tests/support/inet_testing.h"
#include "platform/inet/internet.h"
#include "platform/text/text_encoding.h"
#include "res/main_dialog.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/null_screen.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_dialog.h"

namespace fs = std::filesystem;
using tarvik::ToUtf8;
using tarvik::inet::FailingCall;
using tarvik::inet::HandleType;
using tarvik::test::ReadFile;
using tarvik::test::TestDialog;
using tarvik::test::WriteFile;

namespace {

std::string Utf8(const char16_t* text) { return ToUtf8(text); }

// A reply of exactly this status and body, with no header beyond its length.
tarvik::test::Reply Canned(int status, std::string body) {
  tarvik::test::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

const std::string kVendor = Utf8(TARVIK_VENDOR_HOST);
const std::string kMirror = Utf8(TARVIK_MIRROR_HOST);
constexpr const char* kLtoPath = "\\Application Data\\Global Locate\\Gpsct\\lto.dat";

class Download : public tarvik::test::ProxylessTest {
 protected:
  void SetUp() override {
    ProxylessTest::SetUp();
    environment_.Set("http_proxy", server_.BaseUrl());
    tarvik::inet::ClearFailingCallsForTesting();
    tarvik::inet::ForgetClosedHandlesForTesting();
  }
  void TearDown() override { tarvik::inet::ClearFailingCallsForTesting(); }

  // Runs the main dialog on the null screen with `body` in place of the user.
  // The checks in `body` count only if it ran, so that is checked too.
  void RunDialog(const std::function<void(TestDialog&, HWND)>& body) {
    bool ran = false;
    screen_->onModal = [&](HWND dialog) {
      body(dialog_, dialog);
      ran = true;
    };
    dialog_.DoModal();
    screen_->onModal = nullptr;
    EXPECT_TRUE(ran) << "the dialog never ran";
  }

  fs::path Local(const std::string& path) const { return root_ / path; }

  // Names that the fetch left in the folder beside the files: temporary files must not stay.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().filename().string().front() == '.') names.push_back(entry.path().string());
    }
    return names;
  }

  std::vector<std::u16string> MessageTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& box : screen_->messageBoxes) texts.push_back(box.text);
    return texts;
  }

  // The requests that arrived since the last Forget, and their targets as in the request line.
  std::vector<tarvik::test::RecordedRequest> Requests() const {
    std::vector<tarvik::test::RecordedRequest> requests = server_.Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(forgotten_));
    return requests;
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : Requests()) targets.push_back(request.target);
    return targets;
  }
  void Forget() { forgotten_ = server_.Requests().size(); }

  // From now on each message box notes, while it shows, how many handles are open and how
  // many have closed so far: one entry per box.
  void NoteHandlesAtEachBox() {
    handlesAtBox_.clear();
    closesAtBox_.clear();
    screen_->onMessageBox = [this](const NullScreen::MessageBoxEvent&) {
      handlesAtBox_.push_back(tarvik::inet::OpenHandleCount());
      closesAtBox_.push_back(tarvik::inet::ClosedHandlesForTesting().size());
    };
  }

  // Serves a reply for "http://host/path" as a proxy is asked for it, or for "/path" on any host.
  void Serve(const std::string& target, tarvik::test::Reply reply) {
    const std::string scheme = "http://";
    if (!target.starts_with(scheme)) {
      server_.Route(target, std::move(reply));
      return;
    }
    const std::size_t pathStart = target.find('/', scheme.size());
    server_.Route(target.substr(scheme.size(), pathStart - scheme.size()), target.substr(pathStart), std::move(reply));
  }

  ScopedNullScreen screen_;
  tarvik::test::LoopbackServer server_;
  TestDialog dialog_;
  tarvik::test::ScopedEnvironment environment_;
  tarvik::test::TemporaryDeviceRoot device_;
  const fs::path& root_ = device_.Path();
  std::size_t forgotten_ = 0;
  std::vector<std::size_t> handlesAtBox_;
  std::vector<std::size_t> closesAtBox_;
};

struct Slot {
  int flagId;
  const char* vendorTwoDay;
  const char* vendorSevenDay;
  const char* mirror;
  const char* local;
};

const Slot kSlots[] = {
    {IDC_GET_TIME, "/cgi-bin/now", "/cgi-bin/now", "/gps/DownloadTime.txt",
     "Application Data/Global Locate/Lto Manager/DownloadTime.txt"},
    {IDC_GET_NTP, "/ntp.txt", "/ntp.txt", "/gps/NtpList.txt", "Application Data/Global Locate/Lto Manager/NtpList.txt"},
    {IDC_GET_LTO, "/2day/latest/lto.dat", "/7day/latest/lto.dat", "/gps/lto.dat",
     "Application Data/Global Locate/Gpsct/lto.dat"},
    {IDC_GET_SVSTATUS, "/2day/latest/svstatus.txt", "/7day/latest/svstatus.txt", "/gps/svstatus.txt",
     "Application Data/Global Locate/Gpsct/svstatus.txt"},
};

std::string BodyFor(const std::string& target) { return "contents of " + target + "\n"; }

// A text with each run of digits in it as one '#'.
std::u16string FormOf(const std::u16string& text) {
  std::u16string form;
  for (char16_t c : text) {
    const bool digit = c >= u'0' && c <= u'9';
    if (!digit) {
      form += c;
    } else if (form.empty() || form.back() != u'#') {
      form += u'#';
    }
  }
  return form;
}

std::u16string Progress(DWORD slot, std::size_t bytes) {
  return tarvik::FromUtf8("File " + std::to_string(slot) + "/4 :Downloaded " + std::to_string(bytes) + " bytes");
}

// Every combination of the six boxes: what is fetched, from where, into which file,
// with which counter, and what the status box shows on the way.
TEST_F(Download, ConnectHonoursEveryCombinationOfTheBoxes) {
  std::vector<std::string> allTargets;
  for (const std::string& host : {kVendor, kMirror}) {
    for (const Slot& slot : kSlots) {
      for (const char* path : {slot.vendorTwoDay, slot.vendorSevenDay, slot.mirror}) {
        allTargets.push_back("http://" + host + path);
      }
    }
    for (const char* page : {"/gps/2day.php", "/gps/10day.php"}) allTargets.push_back("http://" + host + page);
  }
  for (const std::string& target : allTargets) Serve(target, Canned(200, BodyFor(target)));
  // The form of every status text that the runs show, its numbers left out.
  std::set<std::u16string> shownForms;

  for (int combination = 0; combination < 64; ++combination) {
    const bool getTime = combination & 1, sevenDays = combination & 2, getNtp = combination & 4,
               getLto = combination & 8, getSvStatus = combination & 16, useMirror = combination & 32;
    const bool selected[] = {getTime, getNtp, getLto, getSvStatus};
    SCOPED_TRACE("combination " + std::to_string(combination));

    for (const Slot& slot : kSlots) fs::remove(Local(slot.local));
    fs::remove(Local("kestrune.txt"));
    Forget();
    screen_->texts.clear();

    std::vector<std::string> expectedTargets;
    std::vector<std::u16string> expectedTexts;
    const DWORD counterBefore = dialog_.m_nFileNo;
    if (useMirror) {
      const std::string page = "http://" + kMirror + (sevenDays ? "/gps/10day.php" : "/gps/2day.php");
      expectedTargets.push_back(page);
      expectedTexts.push_back(u"download from kestrune");
      expectedTexts.push_back(Progress(counterBefore, BodyFor(page).size()));
    }
    expectedTexts.push_back(u"Please Wait");
    for (int k = 0; k < 4; ++k) {
      if (!selected[k]) continue;
      const Slot& slot = kSlots[k];
      const std::string target = useMirror ? "http://" + kMirror + slot.mirror
                                           : "http://" + kVendor + (sevenDays ? slot.vendorSevenDay : slot.vendorTwoDay);
      expectedTargets.push_back(target);
      expectedTexts.push_back(Progress(k + 1, BodyFor(target).size()));
    }
    expectedTexts.push_back(u"Done.");

    RunDialog([&](TestDialog&, HWND dialog) {
      const int boxes[] = {IDC_GET_TIME, IDC_7DAYS, IDC_GET_NTP, IDC_GET_LTO, IDC_GET_SVSTATUS, IDC_USE_MIRROR};
      for (int bit = 0; bit < 6; ++bit) SendMessage(GetDlgItem(dialog, boxes[bit]), BM_SETCHECK, (combination >> bit) & 1);
      screen_->texts.clear();
      ClickButton(GetDlgItem(dialog, IDC_CONNECT));
    });

    EXPECT_EQ(Targets(), expectedTargets);
    EXPECT_EQ(screen_->TextsOf(IDC_STATUS), expectedTexts);
    for (const std::u16string& text : screen_->TextsOf(IDC_STATUS)) shownForms.insert(FormOf(text));
    EXPECT_EQ(dialog_.m_nFileNo, 5u);
    EXPECT_TRUE(screen_->messageBoxes.empty());
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(fs::exists(Local(kSlots[k].local)), selected[k]) << kSlots[k].local;
    }
    for (const std::string& target : expectedTargets) {
      const bool isPage = target.ends_with(".php");
      std::string local = "kestrune.txt";
      if (!isPage) {
        for (const Slot& slot : kSlots) {
          for (const char* path : {slot.vendorTwoDay, slot.vendorSevenDay, slot.mirror}) {
            if (target.ends_with(path)) local = slot.local;
          }
        }
      }
      EXPECT_EQ(ReadFile(Local(local)), BodyFor(target)) << local;
    }
    EXPECT_EQ(fs::exists(Local("kestrune.txt")), useMirror);
  }
  // The texts that the window sizes the status box for are these and the
  // dialog's first text, each in one form only.
  shownForms.insert(FormOf(TestDialog().m_strStatus.Text()));
  std::set<std::u16string> sizedForms;
  std::size_t sized = 0;
  for (LPCWSTR text : MainDialogStatusTexts()) {
    sizedForms.insert(FormOf(text));
    ++sized;
  }
  EXPECT_EQ(sizedForms, shownForms);
  EXPECT_EQ(sized, sizedForms.size());
}

// A few of the combinations above written out, so that a reader can check them by eye. Every
// file has the same five-byte body, and each row runs on a fresh dialog, whose counter is 0.
TEST_F(Download, ConnectFetchesWhatTheseRowsSay) {
  struct Row {
    const char* boxes;  // the ticked boxes: T time, 7 seven days, N NTP, L LTO, S SV status, M mirror
    std::vector<std::string> targets;  // host, then path
    std::vector<std::u16string> texts;
  };
  const std::string v = "http://" + kVendor;
  const std::string m = "http://" + kMirror;
  const Row rows[] = {
      {"", {}, {u"Please Wait", u"Done."}},
      {"TL",
       {v + "/cgi-bin/now", v + "/2day/latest/lto.dat"},
       {u"Please Wait", u"File 1/4 :Downloaded 5 bytes", u"File 3/4 :Downloaded 5 bytes", u"Done."}},
      {"T7NLS",
       {v + "/cgi-bin/now", v + "/ntp.txt", v + "/7day/latest/lto.dat", v + "/7day/latest/svstatus.txt"},
       {u"Please Wait", u"File 1/4 :Downloaded 5 bytes", u"File 2/4 :Downloaded 5 bytes",
        u"File 3/4 :Downloaded 5 bytes", u"File 4/4 :Downloaded 5 bytes", u"Done."}},
      {"7NSM",
       {m + "/gps/10day.php", m + "/gps/NtpList.txt", m + "/gps/svstatus.txt"},
       {u"download from kestrune", u"File 0/4 :Downloaded 5 bytes", u"Please Wait", u"File 2/4 :Downloaded 5 bytes",
        u"File 4/4 :Downloaded 5 bytes", u"Done."}},
      {"M", {m + "/gps/2day.php"}, {u"download from kestrune", u"File 0/4 :Downloaded 5 bytes", u"Please Wait", u"Done."}},
  };
  for (const std::string& host : {v, m}) {
    for (const char* path : {"/cgi-bin/now", "/ntp.txt", "/2day/latest/lto.dat", "/7day/latest/lto.dat",
                             "/2day/latest/svstatus.txt", "/7day/latest/svstatus.txt", "/gps/2day.php",
                             "/gps/10day.php", "/gps/DownloadTime.txt", "/gps/NtpList.txt", "/gps/lto.dat",
                             "/gps/svstatus.txt"}) {
      Serve(host + path, Canned(200, "five!"));
    }
  }
  const std::pair<char, int> boxes[] = {{'T', IDC_GET_TIME}, {'7', IDC_7DAYS},        {'N', IDC_GET_NTP},
                                        {'L', IDC_GET_LTO},  {'S', IDC_GET_SVSTATUS}, {'M', IDC_USE_MIRROR}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("boxes \"") + row.boxes + "\"");
    Forget();
    bool clicked = false;
    TestDialog fresh;
    screen_->onModal = [&](HWND dialog) {
      for (const auto& [letter, id] : boxes) {
        SendMessage(GetDlgItem(dialog, id), BM_SETCHECK, std::string_view(row.boxes).find(letter) != std::string_view::npos);
      }
      screen_->texts.clear();
      ClickButton(GetDlgItem(dialog, IDC_CONNECT));
      clicked = true;
    };
    fresh.DoModal();
    screen_->onModal = nullptr;
    ASSERT_TRUE(clicked);
    EXPECT_EQ(Targets(), row.targets);
    EXPECT_EQ(screen_->TextsOf(IDC_STATUS), row.texts);
    EXPECT_TRUE(screen_->messageBoxes.empty());
  }
}

// One run through the proxy: the mirror's page and the four files, each through handles of
// its own, on the one connection that the proxy kept open; each request as it always is.
TEST_F(Download, ConnectFetchesEveryFileOnTheProxysOneConnection) {
  for (const Slot& slot : kSlots) Serve("http://" + kMirror + slot.mirror, Canned(200, BodyFor(slot.mirror)));
  Serve("http://" + kMirror + "/gps/2day.php", Canned(200, "ok"));
  RunDialog([&](TestDialog&, HWND dialog) {
    for (int id : {IDC_GET_TIME, IDC_GET_NTP, IDC_GET_LTO, IDC_GET_SVSTATUS, IDC_USE_MIRROR}) {
      SendMessage(GetDlgItem(dialog, id), BM_SETCHECK, 1);
    }
    ClickButton(GetDlgItem(dialog, IDC_CONNECT));
  });
  EXPECT_TRUE(screen_->messageBoxes.empty());
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.connection, 1u) << request.target;
    EXPECT_EQ(request.headerLines,
              (std::vector<std::string>{"Host: " + kMirror, "User-Agent: WceHttp", "Accept: text/*",
                                        "Content-Type: text/*", "Pragma: no-cache", "Cache-Control: no-cache"}));
  }
  EXPECT_EQ(server_.ConnectionsAccepted(), 1u);
  for (const Slot& slot : kSlots) EXPECT_EQ(ReadFile(Local(slot.local)), BodyFor(slot.mirror));
  EXPECT_EQ(tarvik::inet::OpenHandleCount(), 0u);
}

TEST_F(Download, FailedSlotDoesNotStopThePlan) {
  for (const Slot& slot : kSlots) {
    Serve("http://" + kVendor + slot.vendorTwoDay, Canned(200, BodyFor(slot.vendorTwoDay)));
  }
  Serve("http://" + kVendor + "/ntp.txt", Canned(500, "<html><body>Internal error</body></html>"));
  WriteFile(Local(kSlots[1].local), "pool.ntp.example\n");

  std::vector<DWORD> countersAtBoxes;
  screen_->onMessageBox = [&](const NullScreen::MessageBoxEvent&) { countersAtBoxes.push_back(dialog_.m_nFileNo); };
  RunDialog([&](TestDialog&, HWND dialog) { ClickButton(GetDlgItem(dialog, IDC_CONNECT)); });

  EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{u"HTTP status 500"});
  EXPECT_EQ(countersAtBoxes, std::vector<DWORD>{2});
  EXPECT_EQ(Targets().size(), 4u);
  EXPECT_EQ(ReadFile(Local(kSlots[1].local)), "pool.ntp.example\n") << "the previous list stays";
  EXPECT_EQ(ReadFile(Local(kSlots[2].local)), BodyFor("/2day/latest/lto.dat"));
  EXPECT_EQ(ReadFile(Local(kSlots[3].local)), BodyFor("/2day/latest/svstatus.txt"));
  const auto texts = screen_->TextsOf(IDC_STATUS);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), u"Done.");
  EXPECT_EQ(dialog_.m_nFileNo, 5u);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Download, RepeatedPressesRestartTheCounterAndFetchAgain) {
  Serve("http://" + kMirror + "/gps/2day.php", Canned(200, "ok"));
  std::vector<DWORD> countersAtFetch;
  RunDialog([&](TestDialog&, HWND dialog) {
    for (int id : {IDC_GET_TIME, IDC_GET_NTP, IDC_GET_LTO, IDC_GET_SVSTATUS}) SendMessage(GetDlgItem(dialog, id), BM_SETCHECK, 0);
    SendMessage(GetDlgItem(dialog, IDC_USE_MIRROR), BM_SETCHECK, 1);
    for (int press = 0; press < 3; ++press) {
      screen_->texts.clear();
      ClickButton(GetDlgItem(dialog, IDC_CONNECT));
      const auto texts = screen_->TextsOf(IDC_STATUS);
      ASSERT_EQ(texts.size(), 4u);
      // The preliminary page runs before the counter is set: 0 on the first run, 5 after.
      EXPECT_EQ(texts[1], Progress(press == 0 ? 0 : 5, 2));
      EXPECT_EQ(dialog_.m_nFileNo, 5u);
    }
  });
  EXPECT_EQ(Targets().size(), 3u);
  EXPECT_EQ(ReadFile(Local("kestrune.txt")), "ok");
}

// Bodies of the sizes that matter, into the file byte for byte, with one progress text per block.
TEST_F(Download, FetchWritesTheBodyAndShowsProgressPerBlock) {
  std::string everyByte;
  for (int round = 0; round < 40; ++round) {
    for (int value = 0; value < 256; ++value) everyByte += static_cast<char>(value);
  }
  struct Case {
    std::string body;
    std::vector<std::size_t> totals;
  };
  const Case cases[] = {
      {"", {}},
      {std::string(4096, 'a'), {4096}},
      {std::string(8193, 'b'), {4096, 8192, 8193}},
      {everyByte, {4096, 8192, 10240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.size());
    Serve("http://" + kVendor + "/2day/latest/lto.dat", Canned(200, c.body));
    WriteFile(Local(kSlots[2].local), "old orbit data");
    screen_->texts.clear();
    RunDialog([&](TestDialog& dlg, HWND) {
      dlg.m_nFileNo = 3;
      screen_->texts.clear();
      dlg.DownloadFile(CString(tarvik::FromUtf8("http://" + kVendor + "/2day/latest/lto.dat")), kLtoPath);
      EXPECT_EQ(dlg.m_strStatus.Text(), tarvik::FromUtf8("http://" + kVendor + "/2day/latest/lto.dat"));
      EXPECT_EQ(dlg.m_nFileNo, 3u);
    });
    std::vector<std::u16string> expected;
    for (std::size_t total : c.totals) expected.push_back(Progress(3, total));
    EXPECT_EQ(screen_->TextsOf(IDC_STATUS), expected);
    EXPECT_EQ(ReadFile(Local(kSlots[2].local)), c.body);
    EXPECT_TRUE(screen_->messageBoxes.empty());
    EXPECT_TRUE(Leftovers().empty());
  }
}

// The request heads exactly as they arrived, line by line: the file fetch through the proxy
// and straight to the server, and the URL probe straight to the server.
TEST_F(Download, FetchSendsExactlyItsRequest) {
  Serve("http://" + kVendor + "/ntp.txt", Canned(200, "x"));
  server_.Route("/2day/latest/lto.dat", Canned(200, "orbit"));
  const std::string direct = "127.0.0.1:" + std::to_string(server_.Port());

  RunDialog([&](TestDialog& dlg, HWND) {
    dlg.DownloadFile(CString(tarvik::FromUtf8("http://" + kVendor + "/ntp.txt")), "\\kestrune.txt");
    environment_.Unset("http_proxy");
    dlg.DownloadFile(CString(tarvik::FromUtf8("http://" + direct + "/2day/latest/lto.dat")), kLtoPath);
  });
  EXPECT_TRUE(screen_->messageBoxes.empty());
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].requestLine, "GET http://" + kVendor + "/ntp.txt HTTP/1.1");
  EXPECT_EQ(requests[0].headerLines,
            (std::vector<std::string>{"Host: " + kVendor, "User-Agent: WceHttp", "Accept: text/*",
                                      "Content-Type: text/*", "Pragma: no-cache", "Cache-Control: no-cache"}));
  EXPECT_EQ(requests[1].requestLine, "GET /2day/latest/lto.dat HTTP/1.1");
  EXPECT_EQ(requests[1].headerLines,
            (std::vector<std::string>{"Host: " + direct, "User-Agent: WceHttp", "Accept: text/*",
                                      "Content-Type: text/*", "Pragma: no-cache", "Cache-Control: no-cache"}));
  EXPECT_EQ(ReadFile(Local("kestrune.txt")), "x");
  EXPECT_EQ(ReadFile(Local(kSlots[2].local)), "orbit");
  EXPECT_EQ(tarvik::inet::LastRequestFlagsForTesting(),
            INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE);
}

TEST_F(Download, UrlProbeSendsExactlyItsRequest) {
  server_.Route("/probe", Canned(200, "x"));
  server_.Route("/moved", tarvik::test::Reply::Redirect(302, "/probe"));
  const std::string direct = "127.0.0.1:" + std::to_string(server_.Port());
  // Through the proxy, as the session takes it from the environment, and straight to the server.
  for (const bool viaProxy : {true, false}) {
    SCOPED_TRACE(viaProxy ? "through the proxy" : "direct");
    if (!viaProxy) environment_.Unset("http_proxy");
    Forget();
    RunDialog([&](TestDialog&, HWND dialog) {
      SetWindowText(GetDlgItem(dialog, IDC_STATUS), tarvik::FromUtf8("http://" + direct + "/moved?a=1#part").c_str());
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_URL_OPEN, BN_CLICKED), 0);
    });
    EXPECT_TRUE(screen_->messageBoxes.empty());
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u) << "the redirect is followed";
    const std::string prefix = viaProxy ? "http://" + direct : "";
    EXPECT_EQ(requests[0].requestLine, "GET " + prefix + "/moved?a=1 HTTP/1.1") << "the fragment stays with the client";
    EXPECT_EQ(requests[1].requestLine, "GET " + prefix + "/probe HTTP/1.1");
    for (const auto& request : requests) {
      EXPECT_EQ(request.absoluteForm, viaProxy);
      EXPECT_EQ(request.headerLines, (std::vector<std::string>{"Host: " + direct, "User-Agent: WceHttp", "Accept: */*",
                                                               "Pragma: no-cache", "Cache-Control: no-cache"}));
    }
    EXPECT_EQ(tarvik::inet::LastRequestFlagsForTesting(), INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE);
  }
}

// The client's own time-outs, as values and as the fetch's transfer used them.
TEST_F(Download, FetchUsesAMinuteToConnectAndHalfAMinuteOfSilence) {
  tarvik::inet::ResetTimeoutsForTesting();
  const tarvik::inet::Timeouts defaults{std::chrono::seconds(60), std::chrono::seconds(30)};
  EXPECT_EQ(tarvik::inet::CurrentTimeouts(), defaults);
  Serve("http://" + kVendor + "/ntp.txt", Canned(200, "x"));
  tarvik::inet::SetTimeoutsForTesting(std::chrono::milliseconds(1234), std::chrono::milliseconds(567));
  RunDialog([&](TestDialog& dlg, HWND) {
    dlg.DownloadFile(CString(tarvik::FromUtf8("http://" + kVendor + "/ntp.txt")), "\\kestrune.txt");
  });
  EXPECT_EQ(tarvik::inet::LastTransferTimeouts(),
            (tarvik::inet::Timeouts{std::chrono::milliseconds(1234), std::chrono::milliseconds(567)}));
  tarvik::inet::ResetTimeoutsForTesting();
  RunDialog([&](TestDialog& dlg, HWND) {
    dlg.DownloadFile(CString(tarvik::FromUtf8("http://" + kVendor + "/ntp.txt")), "\\kestrune.txt");
  });
  EXPECT_EQ(tarvik::inet::LastTransferTimeouts(), defaults);
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(Download, EmptyUrlDoesNothing) {
  WriteFile(Local(kSlots[2].local), "old");
  RunDialog([&](TestDialog& dlg, HWND) {
    screen_->texts.clear();
    dlg.DownloadFile(CString(), kLtoPath);
    EXPECT_TRUE(dlg.m_strStatus.IsEmpty());
  });
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(screen_->TextsOf(IDC_STATUS).empty());
  EXPECT_TRUE(screen_->messageBoxes.empty());
  EXPECT_EQ(ReadFile(Local(kSlots[2].local)), "old");
}

// What the screen is asked for by every failure box: OK alone, with the exclamation icon.
constexpr UINT kFailureBoxType = MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND;

// The handles DownloadFile opens, in the order it must close them: last opened first.
const std::vector<HandleType> kAllThreeClosed = {HandleType::kRequest, HandleType::kConnection, HandleType::kSession};

// Every way a fetch can end: its message, shown while the handles it opened are still open
// and before any of them closes, then the handles closed last opened first, and the previous
// file kept byte for byte with nothing left beside it.
TEST_F(Download, EveryEndReportsFirstThenClosesLastOpenedFirst) {
  const int closedPort = tarvik::test::ClosedPort();
  Serve("http://" + kVendor + "/missing", Canned(404, "<html>404</html>"));
  // Ten thousand bytes announced, seven sent, then the connection closes.
  Serve("http://" + kVendor + "/cut", tarvik::test::Reply::CutBody("partial" + std::string(9993, '.'), 7));
  Serve("http://" + kVendor + "/fine", Canned(200, "new data"));

  const std::string fine = "http://" + kVendor + "/fine";
  const std::string direct = "http://127.0.0.1:" + std::to_string(closedPort) + "/lto.dat";
  const std::string longHost = "http://" + std::string(1100, 'h') + ".invalid/lto.dat";
  struct Case {
    std::string url;
    std::optional<FailingCall> failing;  // made to fail with kInjectedError
    const char* local;
    bool useProxy;
    std::u16string message;  // empty for the fetch that succeeds
    std::size_t handlesDuringMessage;
    std::vector<HandleType> closed;
  };
  constexpr DWORD kInjectedError = 12345;
  const Case cases[] = {
      {fine, FailingCall::kInternetOpen, kLtoPath, true, u"Failed to open WinInet", 0, {}},
      {fine, FailingCall::kInternetConnect, kLtoPath, true, u"InternetConnect failed: 12345", 1,
       {HandleType::kSession}},
      {fine, FailingCall::kHttpOpenRequest, kLtoPath, true, u"HttpOpenRequest failed: 12345", 2,
       {HandleType::kConnection, HandleType::kSession}},
      {direct, {}, kLtoPath, false, u"HttpSendRequest failed: 12029", 3, kAllThreeClosed},
      {"http://tarvik-test.invalid/lto.dat", {}, kLtoPath, false, u"HttpSendRequest failed: 12007", 3, kAllThreeClosed},
      {"http://" + kVendor + "/missing", {}, kLtoPath, true, u"HTTP status 404", 3, kAllThreeClosed},
      {"http://" + kVendor + "/cut", {}, kLtoPath, true, u"InternetReadFile failed: 12030", 3, kAllThreeClosed},
      {fine, {}, "\\Application Data\\Global Locate\\Missing\\lto.dat", true,
       u"Cannot write \\Application Data\\Global Locate\\Missing\\lto.dat: 3", 3, kAllThreeClosed},
      {longHost, {}, kLtoPath, true, u"InternetCrackUrl failed: 122", 0, {}},
      {fine, {}, kLtoPath, true, u"", 0, kAllThreeClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60) + " " + tarvik::ToUtf8(c.message));
    if (c.useProxy) {
      environment_.Set("http_proxy", server_.BaseUrl());
    } else {
      environment_.Unset("http_proxy");
    }
    tarvik::inet::ClearFailingCallsForTesting();
    if (c.failing) tarvik::inet::FailCallForTesting(*c.failing, kInjectedError);
    tarvik::inet::ForgetClosedHandlesForTesting();
    Forget();
    WriteFile(Local(kSlots[2].local), "good orbit data");
    screen_->messageBoxes.clear();
    NoteHandlesAtEachBox();
    RunDialog([&](TestDialog& dlg, HWND) { dlg.DownloadFile(CString(tarvik::FromUtf8(c.url)), c.local); });
    screen_->onMessageBox = nullptr;

    if (c.message.empty()) {
      EXPECT_TRUE(screen_->messageBoxes.empty());
      EXPECT_TRUE(handlesAtBox_.empty());
      EXPECT_EQ(ReadFile(Local(kSlots[2].local)), "new data");
    } else {
      ASSERT_EQ(MessageTexts().size(), 1u);
      EXPECT_EQ(MessageTexts()[0], c.message);
      EXPECT_EQ(screen_->messageBoxes[0].type, kFailureBoxType);
      EXPECT_EQ(screen_->messageBoxes[0].caption, AfxGetAppName());
      // One entry each: the box was shown once, and these were read while it showed.
      EXPECT_EQ(handlesAtBox_, std::vector<std::size_t>{c.handlesDuringMessage});
      EXPECT_EQ(closesAtBox_, std::vector<std::size_t>{0}) << "no handle may close before the box";
      EXPECT_EQ(ReadFile(Local(kSlots[2].local)), "good orbit data");
    }
    EXPECT_EQ(tarvik::inet::ClosedHandlesForTesting(), c.closed);
    EXPECT_EQ(tarvik::inet::OpenHandleCount(), 0u);
    EXPECT_TRUE(Leftovers().empty());
    // An injected failure stops the fetch before anything is sent.
    const bool reachesServer = c.useProxy && !c.failing && c.url != longHost;
    EXPECT_EQ(Requests().size(), reachesServer ? 1u : 0u);
  }
}

// The probe's two failures, and its success: the box before the session closes, then the
// reply before the session.
TEST_F(Download, UrlProbeReportsFirstThenClosesTheReplyBeforeTheSession) {
  server_.Route("/probe", Canned(200, "x"));
  environment_.Unset("http_proxy");
  struct Case {
    std::string statusText;
    bool failOpen;
    bool showsFailure;
    std::size_t handlesDuringMessage;
    std::vector<HandleType> closed;
  };
  const Case cases[] = {
      {server_.BaseUrl() + "/probe", true, true, 0, {}},
      {"Done.", false, true, 1, {HandleType::kSession}},
      {server_.BaseUrl() + "/probe", false, false, 0, {HandleType::kRequest, HandleType::kSession}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusText + (c.failOpen ? " with InternetOpen failing" : ""));
    tarvik::inet::ClearFailingCallsForTesting();
    if (c.failOpen) tarvik::inet::FailCallForTesting(FailingCall::kInternetOpen, ERROR_NOT_ENOUGH_MEMORY);
    tarvik::inet::ForgetClosedHandlesForTesting();
    Forget();
    screen_->messageBoxes.clear();
    NoteHandlesAtEachBox();
    RunDialog([&](TestDialog&, HWND dialog) {
      SetWindowText(GetDlgItem(dialog, IDC_STATUS), tarvik::FromUtf8(c.statusText).c_str());
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_URL_OPEN, BN_CLICKED), 0);
    });
    screen_->onMessageBox = nullptr;

    if (c.showsFailure) {
      ASSERT_EQ(MessageTexts(), std::vector<std::u16string>{u"Failed to open WinInet"});
      EXPECT_EQ(screen_->messageBoxes[0].type, kFailureBoxType);
      EXPECT_EQ(handlesAtBox_, std::vector<std::size_t>{c.handlesDuringMessage});
      EXPECT_EQ(closesAtBox_, std::vector<std::size_t>{0}) << "no handle may close before the box";
    } else {
      EXPECT_TRUE(MessageTexts().empty());
    }
    EXPECT_EQ(Requests().size(), c.showsFailure ? 0u : 1u);
    EXPECT_EQ(tarvik::inet::ClosedHandlesForTesting(), c.closed);
    EXPECT_EQ(tarvik::inet::OpenHandleCount(), 0u);
  }
}

// The URL probe reads the address from the status box and drops the reply.
TEST_F(Download, UrlProbeFetchesWhatTheStatusBoxShows) {
  Serve("/big", Canned(200, std::string(10000, 'z')));
  Serve("/empty", Canned(200, ""));
  Serve("/gone", Canned(404, "<html>gone</html>"));
  environment_.Unset("http_proxy");

  struct Case {
    std::string statusText;  // what the status box shows when the probe runs
    bool reachesServer;
    bool showsFailure;
  };
  const Case cases[] = {
      {"Press Connect to download.", false, true},
      {"", false, true},
      {"Done.", false, true},
      {"ftp://127.0.0.1/file", false, true},
      {server_.BaseUrl() + "/big", true, false},
      {server_.BaseUrl() + "/empty", true, false},
      {server_.BaseUrl() + "/gone", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusText);
    Forget();
    screen_->messageBoxes.clear();
    RunDialog([&](TestDialog& dlg, HWND dialog) {
      SetWindowText(GetDlgItem(dialog, IDC_STATUS), tarvik::FromUtf8(c.statusText).c_str());
      dlg.m_strStatus = u"http://left.over.by.a.fetch.invalid/";
      screen_->texts.clear();
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_URL_OPEN, BN_CLICKED), 0);
      EXPECT_EQ(dlg.m_strStatus.Text(), tarvik::FromUtf8(c.statusText));
      EXPECT_EQ(GetWindowText(GetDlgItem(dialog, IDC_STATUS)), tarvik::FromUtf8(c.statusText));
    });
    EXPECT_TRUE(screen_->TextsOf(IDC_STATUS).empty()) << "the probe never touches the status box";
    EXPECT_EQ(Requests().size(), c.reachesServer ? 1u : 0u);
    EXPECT_EQ(MessageTexts(), c.showsFailure ? std::vector<std::u16string>{u"Failed to open WinInet"}
                                             : std::vector<std::u16string>{});
    EXPECT_EQ(tarvik::inet::OpenHandleCount(), 0u);
  }
  EXPECT_TRUE(fs::is_empty(root_ / "Application Data/Global Locate/Gpsct")) << "the probe writes nothing";
}

}  // namespace
