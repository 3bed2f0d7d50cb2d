// The single-instance check across processes, with the built program, each
// test on an X server and in folders of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gtk/single_instance.h"
#include "tests/gtk/x_test_support.h"
#include "tests/instance/instance_test_support.h"

namespace {

namespace fs = std::filesystem;
using tarvik::testing::ChildProcess;
using tarvik::testing::Clock;
using tarvik::testing::MakeFile;
using tarvik::testing::MakeFolder;
using tarvik::testing::MakeLink;
using tarvik::testing::OtherUser;
using tarvik::testing::ReadFile;
using tarvik::testing::TempDir;
using tarvik::testing::TreeRecord;
using tarvik::testing::WaitUntil;
using tarvik::testing::XClient;
using tarvik::testing::XvfbServer;
using std::chrono::milliseconds;

constexpr int kAnotherCopyExit = 255;  // -1 as an exit status
// Long enough for a loaded machine or a sanitizer build; what a case tells
// apart is a start from a hang or from a second window, not speed.
constexpr milliseconds kStartTimeout{15000};

// The built program, on a display of its own.

fs::path Program() { return fs::canonical(TARVIK_PROGRAM); }

// One private X server, a folder for everything else, and an X client that
// watches the screen, for the programs that one case starts. The folder
// holds a private runtime folder "run" and a temporary folder "tmp" shared
// by everyone, as /tmp is; others can reach into it to reach theirs.
class Session {
 public:
  bool Open() {
    if (!xvfb_.Start() || base_.Path().empty()) return false;
    chmod(base_.Path().c_str(), 0755);
    MakeFolder(Base() / "run", 0700, geteuid());
    MakeFolder(Base() / "tmp", 01777, geteuid());
    runtime = (Base() / "run").string();
    x = std::make_unique<XClient>(xvfb_.Display());
    return x->Connected();
  }
  std::string Error() const { return xvfb_.Error(); }
  const fs::path& Base() const { return base_.Path(); }

  ChildProcess::Options Options(const std::string& name) const {
    ChildProcess::Options options;
    options.environment = {"DISPLAY=" + xvfb_.Display(), "TMPDIR=" + (Base() / "tmp").string(), "WAYLAND_DISPLAY",
                           "DESKTOP_STARTUP_ID",
                           // No session bus or settings daemon runs beside the private server.
                           "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
    options.environment.push_back(runtime ? "XDG_RUNTIME_DIR=" + *runtime : "XDG_RUNTIME_DIR");
    if (user >= 0) {
      options.uid = options.gid = user;
      options.environment.push_back("HOME=" + (Base() / "tmp").string());
    }
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.stdoutPath = OutputPath(name + ".stdout");
    options.stderrPath = OutputPath(name + ".stderr");
    return options;
  }

  ChildProcess Start(const fs::path& program, const std::string& name) const {
    return ChildProcess({program.string()}, Options(name));
  }

  std::string OutputPath(const std::string& name) const { return (Base() / name).string(); }

  // The first window that the process shows, or 0 after the timeout. The
  // process has then also done what it does right after showing it (raising
  // and focusing it), so nothing of that comes after what the test does next.
  unsigned long WaitForWindow(ChildProcess& process, milliseconds timeout = kStartTimeout) {
    unsigned long window = 0;
    WaitUntil(
        [&] {
          const auto windows = x->ShownWindowsOf(process.Pid());
          if (!windows.empty()) window = windows.front();
          return window != 0 || !process.Running();
        },
        timeout);
    if (window && !x->Ping(window, timeout)) return 0;
    return window;
  }

  // XDG_RUNTIME_DIR for the programs; nullopt leaves it unset.
  std::optional<std::string> runtime;
  // The user the programs run as, when not the test's own.
  int user = -1;
  // More changes to their environment.
  std::vector<std::string> environment;

 private:
  // The server outlives the client's connection to it.
  XvfbServer xvfb_;
  TempDir base_;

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
      ASSERT_TRUE(x.Ping(box, kStartTimeout)) << "the copy answers while its message box is open";
      ownWindows.push_back(box);
    }
    if (c.windowManager) {
      x.AnnounceWindowManager(ownWindows);
    } else {
      x.MapCoveringWindow();
      ASSERT_NE(x.StackingOrder().back(), ownWindows.back());
    }
    x.WatchRoot();

    // It ends at once, showing nothing. A copy that did not find the window
    // would search for three seconds and then stay with a window of its own.
    ChildProcess second = session.Start(Program(), "second");
    ASSERT_TRUE(second.WaitExit(kStartTimeout)) << "the new copy still runs";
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
  ASSERT_TRUE(third.WaitExit(kStartTimeout)) << "the third start did not see the second copy";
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

// Starts a copy and a second one in `session`, as it is set up: the copy
// shows its dialog, and the second start brings that dialog to the front
// and ends showing nothing.
void ExpectOneCopyThatASecondStartBringsToTheFront(Session& session, const fs::path& program) {
  XClient& x = *session.x;
  const auto started = Clock::now();
  ChildProcess running = session.Start(program, "running");
  const unsigned long dialog = session.WaitForWindow(running);
  ASSERT_NE(dialog, 0u) << "the copy shows its dialog; " << ReadFile(session.OutputPath("running.stderr"));
  ::testing::Test::RecordProperty(
      "first_window_ms", std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - started).count()));

  x.MapCoveringWindow();
  x.WatchRoot();
  ChildProcess second = session.Start(program, "second");
  ASSERT_TRUE(second.WaitExit(kStartTimeout)) << "the second start still runs";
  EXPECT_EQ(second.ExitCode(), kAnotherCopyExit) << ReadFile(session.OutputPath("second.stderr"));
  EXPECT_EQ(x.MappedSinceWatch(), std::vector<unsigned long>{}) << "the second start mapped a window";
  ASSERT_FALSE(x.StackingOrder().empty());
  EXPECT_EQ(x.StackingOrder().back(), dialog) << "the running copy is on top";
  EXPECT_EQ(x.FocusedWindow(), dialog);
  EXPECT_TRUE(running.Running());
}

// The one marker file, and the guard beside it, that a copy made in `folder`.
void ExpectMarkerIn(const fs::path& folder) {
  struct stat status;
  ASSERT_EQ(lstat(folder.c_str(), &status), 0) << folder;
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, geteuid());
  int markers = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tarvik-instance-")) continue;
    ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(status.st_uid, geteuid()) << name;
    if (name.ends_with(".lock")) ++markers;
  }
  EXPECT_EQ(markers, 1) << "in " << folder;
}

// The marker's file name for the built program, as the copies name it.
std::string MarkerBaseName() {
  TempDir run;
  tarvik::testing::ScopedEnv env("XDG_RUNTIME_DIR", run.Path().c_str());
  const std::string path = fs::path(tarvik::InstanceMarkerPath(Program().string())).filename().string();
  return path.substr(0, path.size() - std::string(".lock").size());
}

// What another user, or the user's own careless past, left where the markers go.
struct HostileFolder {
  const char* name;
  // Prepares the session's folders; `other` is another user's id.
  std::function<void(Session& session, uid_t other)> setUp;
  // Files, relative to the session's folder, that a process of the other
  // user keeps locked exclusively throughout.
  std::vector<std::string> lockedByOther;
  // Trees, relative to the session's folder, that no copy may touch.
  std::vector<std::string> untouched;
  // Where the marker must be, relative to the session's folder; empty when
  // there can be none and the running copy is found by its window alone.
  std::string markerFolder;
};

// Names the case in the test's output instead of its bytes.
void PrintTo(const HostileFolder& c, std::ostream* out) { *out << c.name; }

std::string FallbackFolder() { return "tmp/tarvik-" + std::to_string(geteuid()); }

std::vector<HostileFolder> HostileFolders() {
  const std::string marker = MarkerBaseName();
  const std::string fallback = FallbackFolder();
  return {
      {"AnotherUsersFilesWhereTheMarkerGoes",
       [=](Session& s, uid_t other) {
         MakeFile(s.Base() / "run" / (marker + ".lock"), 0600, other);
         MakeFile(s.Base() / "run" / (marker + ".guard"), 0600, other);
       },
       {"run/" + marker + ".lock", "run/" + marker + ".guard"},
       {"run/" + marker + ".lock", "run/" + marker + ".guard"},
       ""},
      {"AnotherUsersMode000FileWhereTheMarkerGoes",
       [=](Session& s, uid_t other) { MakeFile(s.Base() / "run" / (marker + ".lock"), 0, other); },
       {},
       {"run/" + marker + ".lock"},
       ""},
      // Where the markers used to be without a runtime folder, and where
      // they are now, both taken and kept locked by another user.
      {"AnotherUserHoldsTheLocksInTheSharedTemporaryFolder",
       [=](Session& s, uid_t other) {
         s.runtime.reset();
         MakeFile(s.Base() / "tmp" / (marker + ".lock"), 0644, other);
         MakeFile(s.Base() / "tmp" / (marker + ".guard"), 0644, other);
         MakeFolder(s.Base() / fallback, 0777, other);
         MakeFile(s.Base() / fallback / (marker + ".lock"), 0644, other);
         MakeFile(s.Base() / fallback / (marker + ".guard"), 0644, other);
       },
       {"tmp/" + marker + ".lock", "tmp/" + marker + ".guard", fallback + "/" + marker + ".lock",
        fallback + "/" + marker + ".guard"},
       {"tmp"},
       ""},
      {"AnotherUsersLinkWhereTheFallbackFolderGoes",
       [=](Session& s, uid_t other) {
         s.runtime.reset();
         MakeFolder(s.Base() / "theirs", 0777, other);
         MakeLink(s.Base() / "theirs", s.Base() / fallback, other);
       },
       {},
       {"tmp", "theirs"},
       ""},
      {"AnotherUsersPrivateFolderWhereTheFallbackFolderGoes",
       [=](Session& s, uid_t other) {
         s.runtime.reset();
         MakeFolder(s.Base() / fallback, 0700, other);
       },
       {},
       {"tmp"},
       ""},
      {"RuntimeFolderUnset", [](Session& s, uid_t) { s.runtime.reset(); }, {}, {}, fallback},
      {"RuntimeFolderIsAnotherUsers",
       [](Session& s, uid_t other) {
         MakeFolder(s.Base() / "theirs", 0700, other);
         s.runtime = (s.Base() / "theirs").string();
       },
       {},
       {"theirs"},
       fallback},
      {"RuntimeFolderOpenToEveryone",
       [](Session& s, uid_t) {
         MakeFolder(s.Base() / "open", 0777, geteuid());
         s.runtime = (s.Base() / "open").string();
       },
       {},
       {"open"},
       fallback},
      {"RuntimeFolderIsALink",
       [](Session& s, uid_t other) {
         MakeFolder(s.Base() / "theirs", 0777, other);
         MakeLink(s.Base() / "theirs", s.Base() / "link", other);
         s.runtime = (s.Base() / "link").string();
       },
       {},
       {"theirs", "link"},
       fallback},
      {"RuntimeFolderIsMissing", [](Session& s, uid_t) { s.runtime = (s.Base() / "missing").string(); }, {}, {},
       fallback},
      {"RuntimeFolderIsAFile",
       [](Session& s, uid_t other) {
         MakeFile(s.Base() / "file", 0666, other);
         s.runtime = (s.Base() / "file").string();
       },
       {},
       {"file"},
       fallback},
      // A user's own runtime folder that cannot be written to; the copies
      // run as that user, since root may write to any folder.
      {"ReadOnlyRuntimeFolder",
       [](Session& s, uid_t other) {
         MakeFolder(s.Base() / "readonly", 0500, other);
         s.runtime = (s.Base() / "readonly").string();
         s.user = static_cast<int>(other);
       },
       {},
       {"readonly"},
       ""},
  };
}

class HostileFolderTest : public ::testing::TestWithParam<HostileFolder> {};

// Whatever state the markers' folder is in, a copy starts, a second start
// brings it to the front, and nothing of another user's is touched.
TEST_P(HostileFolderTest, ACopyStartsAndASecondStartBringsItToTheFront) {
  if (const std::string why = tarvik::testing::WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const HostileFolder& c = GetParam();
  const uid_t other = OtherUser();
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  c.setUp(session, other);

  ChildProcess holder;
  if (!c.lockedByOther.empty()) {
    std::vector<std::string> argv{TARVIK_MARKER_HOLDER, "--as", std::to_string(other)};
    for (const std::string& file : c.lockedByOther) argv.push_back((session.Base() / file).string());
    ChildProcess::Options options;
    options.stdoutPath = session.OutputPath("holder.stdout");
    options.stderrPath = session.OutputPath("holder.stderr");
    holder = ChildProcess(argv, options);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(session.OutputPath("holder.stdout")).starts_with("held"); },
                          kStartTimeout))
        << ReadFile(session.OutputPath("holder.stderr"));
  }
  std::vector<std::string> before;
  for (const std::string& tree : c.untouched) before.push_back(TreeRecord(session.Base() / tree));

  // Another user may not be able to reach the build's folder.
  fs::path program = Program();
  if (session.user >= 0) {
    program = session.Base() / "bin" / "tarvik";
    MakeFolder(program.parent_path(), 0755, geteuid());
    fs::copy_file(Program(), program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                 fs::perms::group_read | fs::perms::others_read);
  }
  ExpectOneCopyThatASecondStartBringsToTheFront(session, program);

  if (!c.markerFolder.empty()) ExpectMarkerIn(session.Base() / c.markerFolder);
  for (std::size_t i = 0; i < c.untouched.size(); ++i) {
    EXPECT_EQ(TreeRecord(session.Base() / c.untouched[i]), before[i]) << c.untouched[i] << " was touched";
  }
  if (c.markerFolder != FallbackFolder() && c.untouched.empty()) {
    EXPECT_FALSE(fs::exists(session.Base() / FallbackFolder()));
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, HostileFolderTest, ::testing::ValuesIn(HostileFolders()),
                         [](const ::testing::TestParamInfo<HostileFolder>& info) { return info.param.name; });

// A process of the user's own that keeps a lock of the check's and never
// lets go (a copy stuck while it starts, or anything else) holds a start up
// only for a moment: it counts as a copy that is still starting.
TEST(ProgramInstanceTest, ALockThatStaysBusyCountsAsACopyThatIsStillStarting) {
  const struct {
    const char* name;
    const char* suffix;
  } cases[] = {
      {"the claim's guard", ".guard"},
      {"the marker itself", ".lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.Open()) << session.Error();
    const fs::path locked = session.Base() / "run" / (MarkerBaseName() + c.suffix);
    MakeFile(locked, 0600, geteuid());
    ChildProcess holder({TARVIK_MARKER_HOLDER, "--as", std::to_string(geteuid()), locked.string()},
                        session.Options("holder"));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(session.OutputPath("holder.stdout")).starts_with("held"); },
                          kStartTimeout))
        << ReadFile(session.OutputPath("holder.stderr"));

    // No copy shows a window yet: after its search the first starts anyway,
    // and the next start finds its window.
    ExpectOneCopyThatASecondStartBringsToTheFront(session, Program());
  }
}

// A package upgrade replaces the program file under a running copy; the
// system then names the copy's program file as deleted.
TEST(ProgramInstanceTest, ARunningCopyIsFoundAfterItsProgramFileWasReplaced) {
  TempDir copies;
  const fs::path program = CopyProgram(copies.Path() / "bin" / "tarvik");
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  XClient& x = *session.x;

  ChildProcess running = session.Start(program, "running");
  const unsigned long dialog = session.WaitForWindow(running);
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(x.TextProperty(dialog, "_TARVIK_PROGRAM_PATH"), program.string()) << "it records where it came from";

  fs::remove(program);
  CopyProgram(program);
  ASSERT_EQ(tarvik::ProgramFilePathOf(running.Pid()), program.string() + " (deleted)");

  x.MapCoveringWindow();
  x.WatchRoot();
  ChildProcess second = session.Start(program, "second");
  ASSERT_TRUE(second.WaitExit(kStartTimeout)) << "the new copy still runs";
  EXPECT_EQ(second.ExitCode(), kAnotherCopyExit);
  EXPECT_EQ(x.MappedSinceWatch(), std::vector<unsigned long>{}) << "the new copy mapped a window";
  EXPECT_EQ(x.StackingOrder().back(), dialog);
  EXPECT_TRUE(running.Running());
}

// A window manager takes a request without a real time stamp for a buggy
// client's. The launch's own time, when the desktop gives one, is the best.
TEST(ProgramInstanceTest, TheRequestToActivateTheRunningCopyCarriesARealTimeStamp) {
  const struct {
    const char* name;
    const char* startupId;  // DESKTOP_STARTUP_ID, or null
    unsigned long launchTime;
  } cases[] = {
      {"the server's time", nullptr, 0},
      {"the time of the launch", "launcher-1234-host-tarvik-0_TIME4242", 4242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.Open()) << session.Error();
    XClient& x = *session.x;
    ChildProcess running = session.Start(Program(), "running");
    const unsigned long dialog = session.WaitForWindow(running);
    ASSERT_NE(dialog, 0u);
    x.AnnounceWindowManager({dialog});
    x.WatchRoot();

    if (c.startupId) session.environment.push_back(std::string("DESKTOP_STARTUP_ID=") + c.startupId);
    const unsigned long before = x.ServerTime();
    ChildProcess second = session.Start(Program(), "second");
    ASSERT_TRUE(second.WaitExit(kStartTimeout));
    EXPECT_EQ(second.ExitCode(), kAnotherCopyExit);
    const unsigned long after = x.ServerTime();

    ASSERT_EQ(x.ActivationRequests(), std::vector<unsigned long>{dialog});
    const unsigned long stamp = x.ActivationTimeStamps().front();
    if (c.launchTime) {
      EXPECT_EQ(stamp, c.launchTime);
      // It shows nothing, so it ends the launch's busy cursor itself.
      EXPECT_EQ(x.StartupMessages(), std::string("remove: ID=\"") + c.startupId + "\"" + std::string(1, '\0'));
    } else {
      EXPECT_EQ(x.StartupMessages(), "");
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
      EXPECT_NE(stamp, 0u);
    }
  }
}

}  // namespace
