// The single-instance check across processes, with the built program, each
// test on an X server and in a runtime folder of its own.
#include <climits>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/single_instance.h"
#include "tests/gtk/x_test_support.h"

namespace {

namespace fs = std::filesystem;
using tarvik::InstanceMarker;
using tarvik::InstanceMarkerPath;
using tarvik::testing::ChildProcess;
using tarvik::testing::Clock;
using tarvik::testing::WaitUntil;
using tarvik::testing::XClient;
using tarvik::testing::XvfbServer;
using std::chrono::milliseconds;

constexpr int kAnotherCopyExit = 255;  // -1 as an exit status
constexpr milliseconds kStartTimeout{10000};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary folder that goes with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvik-instance-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Restores an environment variable as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The marker's file and the claims on it, without any X display.

TEST(InstanceMarkerTest, FileIsNamedAfterTheWholePathWithSlashAndPercentEscaped) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const struct {
    std::string programPath;
    std::string fileName;
  } cases[] = {
      {"/usr/bin/tarvik", "tarvik-instance-%2Fusr%2Fbin%2Ftarvik.lock"},
      {"/opt/100%/tarvik", "tarvik-instance-%2Fopt%2F100%25%2Ftarvik.lock"},
      {"/opt/%2F/tarvik", "tarvik-instance-%2Fopt%2F%252F%2Ftarvik.lock"},
      {"/opt/Tarvik", "tarvik-instance-%2Fopt%2FTarvik.lock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstanceMarkerPath(c.programPath), (runtime.Path() / c.fileName).string()) << c.programPath;
  }
}

TEST(InstanceMarkerTest, LivesInTmpWithoutARuntimeFolder) {
  ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(InstanceMarkerPath("/usr/bin/tarvik"), "/tmp/tarvik-instance-%2Fusr%2Fbin%2Ftarvik.lock");
}

TEST(InstanceMarkerTest, LongPathsAreShortenedToOneFileNameAndStillToldApart) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const std::string deep = "/" + std::string(300, 'd') + "/tarvik";
  const std::string otherDeep = "/" + std::string(299, 'd') + "e/tarvik";
  const std::vector<std::string> paths{deep, otherDeep, "/x" + deep};

  std::vector<std::string> names;
  for (const std::string& path : paths) {
    const fs::path marker = InstanceMarkerPath(path);
    EXPECT_EQ(marker.parent_path(), runtime.Path());
    EXPECT_LE(marker.filename().string().size(), static_cast<std::size_t>(NAME_MAX));
    EXPECT_EQ(InstanceMarkerPath(path), marker.string()) << "the same path gives the same name";
    // The file can really be made.
    InstanceMarker claim(path);
    EXPECT_EQ(claim.ClaimFirst(), InstanceMarker::Claim::kClaimed);
    names.push_back(marker.filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(InstanceMarkerTest, FirstClaimWinsOthersJoinAndTheMarkerGoesWithTheLastHolder) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const std::string program = "/opt/tarvik/tarvik";
  using Claim = InstanceMarker::Claim;

  // Each object opens the file on its own, so they meet as processes would.
  auto first = std::make_unique<InstanceMarker>(program);
  EXPECT_EQ(first->ClaimFirst(), Claim::kClaimed);
  InstanceMarker otherPath("/opt/tarvik/Tarvik");
  EXPECT_EQ(otherPath.ClaimFirst(), Claim::kClaimed) << "letter case makes another program";

  auto second = std::make_unique<InstanceMarker>(program);
  EXPECT_EQ(second->ClaimFirst(), Claim::kHeldByAnother);
  EXPECT_FALSE(second->Held());
  EXPECT_TRUE(second->Hold());

  first.reset();
  EXPECT_EQ(InstanceMarker(program).ClaimFirst(), Claim::kHeldByAnother) << "the second copy holds it";
  second.reset();
  EXPECT_EQ(InstanceMarker(program).ClaimFirst(), Claim::kClaimed);
}

TEST(InstanceMarkerTest, NoMarkerWhereTheRuntimeFolderCannotHoldOne) {
  TempDir runtime;
  const std::string missing = (runtime.Path() / "missing").string();
  ScopedEnv env("XDG_RUNTIME_DIR", missing.c_str());
  InstanceMarker marker("/usr/bin/tarvik");
  EXPECT_EQ(marker.ClaimFirst(), InstanceMarker::Claim::kNoMarker);
  EXPECT_FALSE(marker.Held());
}

// The built program, on a display of its own.

fs::path Program() { return fs::canonical(TARVIK_PROGRAM); }

// One private X server, one runtime folder for the markers, and an X client
// that watches the screen, for the programs that one case starts.
class Session {
 public:
  bool Open() {
    if (!xvfb_.Start() || runtime_.Path().empty()) return false;
    x = std::make_unique<XClient>(xvfb_.Display());
    return x->Connected();
  }
  std::string Error() const { return xvfb_.Error(); }

  ChildProcess::Options Options(const std::string& name) const {
    ChildProcess::Options options;
    options.environment = {"DISPLAY=" + xvfb_.Display(), "XDG_RUNTIME_DIR=" + runtime_.Path().string(),
                           "WAYLAND_DISPLAY",
                           // No session bus or settings daemon runs beside the private server.
                           "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
    options.stdoutPath = OutputPath(name + ".stdout");
    options.stderrPath = OutputPath(name + ".stderr");
    return options;
  }

  ChildProcess Start(const fs::path& program, const std::string& name) const {
    return ChildProcess({program.string()}, Options(name));
  }

  std::string OutputPath(const std::string& name) const { return (runtime_.Path() / name).string(); }

  // The first window that the process shows, or 0 after the timeout.
  unsigned long WaitForWindow(ChildProcess& process, milliseconds timeout = kStartTimeout) {
    unsigned long window = 0;
    WaitUntil(
        [&] {
          const auto windows = x->ShownWindowsOf(process.Pid());
          if (!windows.empty()) window = windows.front();
          return window != 0 || !process.Running();
        },
        timeout);
    return window;
  }

 private:
  // The server outlives the client's connection to it.
  XvfbServer xvfb_;
  TempDir runtime_;

 public:
  std::unique_ptr<XClient> x;
};

fs::path CopyProgram(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(Program(), path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(ProgramInstanceTest, RunningCopyIsBroughtToTheFrontAndTheNewOneEndsAtOnceShowingNothing) {
  const struct {
    const char* name;
    bool windowManager;
    bool messageBox;
  } cases[] = {
      {"no window manager", false, false},
      {"no window manager, a message box open", false, true},
      {"a window manager", true, false},
      {"a window manager, a message box open", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.Open()) << session.Error();
    XClient& x = *session.x;

    ChildProcess running = session.Start(Program(), "running");
    const unsigned long dialog = session.WaitForWindow(running);
    ASSERT_NE(dialog, 0u) << "the first copy shows its dialog";
    std::vector<unsigned long> ownWindows{dialog};
    if (c.messageBox) {
      // Connect fails at once on the build's placeholder servers, under
      // .invalid, and says so in a message box owned by the dialog.
      x.Focus(dialog);
      x.Key("Tab");
      x.Key("space");
      unsigned long box = 0;
      WaitUntil(
          [&] {
            for (unsigned long window : x.ShownWindowsOf(running.Pid())) {
              if (x.TransientFor(window) == dialog) box = window;
            }
            return box != 0;
          },
          kStartTimeout);
      ASSERT_NE(box, 0u) << "a message box over the dialog";
      ownWindows.push_back(box);
    }
    if (c.windowManager) {
      x.AnnounceWindowManager(ownWindows);
    } else {
      x.MapCoveringWindow();
      ASSERT_NE(x.StackingOrder().back(), ownWindows.back());
    }
    x.WatchRoot();

    // It ends at once: well within a second on its own, but the bound leaves
    // room for a loaded machine or a sanitizer build. A copy that did not
    // find the window would search for three seconds and then stay.
    ChildProcess second = session.Start(Program(), "second");
    ASSERT_TRUE(second.WaitExit(milliseconds(2000))) << "the new copy still runs after two seconds";
    EXPECT_EQ(second.ExitCode(), kAnotherCopyExit);
    EXPECT_EQ(x.MappedSinceWatch(), std::vector<unsigned long>{}) << "the new copy mapped a window";
    EXPECT_EQ(ReadFile(session.OutputPath("second.stderr")), "");

    if (c.windowManager) {
      EXPECT_EQ(x.ActivationRequests(), ownWindows);
    } else {
      const std::vector<unsigned long> stack = x.StackingOrder();
      ASSERT_GE(stack.size(), ownWindows.size());
      EXPECT_EQ(std::vector<unsigned long>(stack.end() - static_cast<long>(ownWindows.size()), stack.end()),
                ownWindows)
          << "the dialog on top, its message box above it";
      EXPECT_EQ(x.FocusedWindow(), ownWindows.back());
    }
    EXPECT_TRUE(running.Running());
  }
}

TEST(ProgramInstanceTest, MarkerHeldWithoutAWindowMeansAboutThreeSecondsOfSearchThenASecondCopy) {
  // Beside it runs a program whose path differs only in letter case: its
  // window is not the one searched for.
  TempDir copies;
  const fs::path program = CopyProgram(copies.Path() / "Tarvik");
  const fs::path lookalike = CopyProgram(copies.Path() / "tarvik");
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  ChildProcess other = session.Start(lookalike, "lookalike");
  ASSERT_NE(session.WaitForWindow(other), 0u);

  ChildProcess holder({TARVIK_MARKER_HOLDER, program.string()}, session.Options("holder"));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(session.OutputPath("holder.stdout")).starts_with("held"); },
                        kStartTimeout))
      << ReadFile(session.OutputPath("holder.stderr"));

  const auto started = Clock::now();
  ChildProcess second = session.Start(program, "second");
  const unsigned long window = session.WaitForWindow(second);
  const auto searched = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  ASSERT_NE(window, 0u) << "it starts normally after the search";
  EXPECT_GE(searched.count(), 2500) << "three searches, a second apart";

  // It holds the marker as a running copy: with the holder gone, the next
  // start still finds a copy, and its window.
  holder.Kill();
  ChildProcess third = session.Start(program, "third");
  ASSERT_TRUE(third.WaitExit(milliseconds(2000))) << "the third start did not see the second copy";
  EXPECT_EQ(third.ExitCode(), kAnotherCopyExit);
  EXPECT_TRUE(second.Running());
  EXPECT_TRUE(other.Running());
}

TEST(ProgramInstanceTest, CopiesAtDifferentPathsAreDifferentProgramsAndRunAlongside) {
  TempDir copies;
  const struct {
    const char* name;
    fs::path first;
    fs::path second;
  } cases[] = {
      {"another folder", Program(), copies.Path() / "other" / "tarvik"},
      {"a name differing in letter case", copies.Path() / "case" / "tarvik", copies.Path() / "case" / "Tarvik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& path : {c.first, c.second}) {
      if (!fs::exists(path)) CopyProgram(path);
    }
    Session session;
    ASSERT_TRUE(session.Open()) << session.Error();

    ChildProcess first = session.Start(c.first, "first");
    ASSERT_NE(session.WaitForWindow(first), 0u);
    ChildProcess second = session.Start(c.second, "second");
    ASSERT_NE(session.WaitForWindow(second), 0u);
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());
  }
}

TEST(ProgramInstanceTest, WithoutADisplayItSaysSoInOneLineAndFails) {
  TempDir runtime;
  const struct {
    const char* name;
    std::string display;
  } cases[] = {
      {"DISPLAY unset", "DISPLAY"},
      {"no server at DISPLAY", "DISPLAY=:65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess::Options options;
    options.environment = {c.display, "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + runtime.Path().string()};
    options.stdoutPath = (runtime.Path() / "stdout").string();
    options.stderrPath = (runtime.Path() / "stderr").string();
    ChildProcess program({Program().string()}, options);
    ASSERT_TRUE(program.WaitExit(kStartTimeout));
    ASSERT_TRUE(program.Exited()) << "it ended by a signal";
    EXPECT_NE(program.ExitCode(), 0);

    const std::string error = ReadFile(runtime.Path() / "stderr");
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
    EXPECT_NE(error.find("display"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(runtime.Path() / "stdout"), "");
  }
}

}  // namespace
