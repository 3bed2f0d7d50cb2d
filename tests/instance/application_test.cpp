// One copy per program file, kept through the session bus, with the built
// program: each case on an X server and a session bus of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/application.h"
#include "tests/support/files.h"
#include "tests/support/x_test_support.h"

namespace {

namespace fs = std::filesystem;
using tarvik::test::ChildProcess;
using tarvik::test::Clock;
using tarvik::test::ReadFile;
using tarvik::test::WriteFile;
using tarvik::test::TemporaryFolder;
using tarvik::test::WaitUntil;
using tarvik::test::XClient;
using tarvik::test::XvfbServer;
using std::chrono::milliseconds;

constexpr int kAnotherCopyExit = 255;  // -1 as an exit status
// Long enough for a loaded machine or a sanitizer build; what a case tells
// apart is a start from a hang or from a second window, not speed.
constexpr milliseconds kStartTimeout{15000};

fs::path Program() { return fs::canonical(TARVIK_PROGRAM); }

fs::path CopyProgram(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(Program(), path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// One private X server and session bus, a folder for everything else, and
// an X client that watches the screen, for the programs that one case starts.
class Session {
 public:
  bool Open() {
    if (!xvfb_.Start()) return false;
    fs::create_directories(Base() / "run");
    fs::permissions(Base() / "run", fs::perms::owner_all);
    busAddress_ = "unix:path=" + (Base() / "run" / "bus").string();
    ChildProcess::Options options;
    options.stdoutPath = OutputPath("bus.stdout");
    options.stderrPath = OutputPath("bus.stderr");
    bus_ = ChildProcess({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_}, options);
    if (!WaitUntil([&] { return fs::exists(Base() / "run" / "bus") || !bus_.Running(); }, kStartTimeout) ||
        !bus_.Running()) {
      error_ = "dbus-daemon did not start: " + ReadFile(OutputPath("bus.stderr"));
      return false;
    }
    x = std::make_unique<XClient>(xvfb_.Display());
    return x->Connected();
  }
  std::string Error() const { return error_.empty() ? xvfb_.Error() : error_; }
  const fs::path& Base() const { return base_.Path(); }
  const std::string& BusAddress() const { return busAddress_; }

  ChildProcess::Options Options(const std::string& name) const {
    ChildProcess::Options options;
    options.environment = {"DISPLAY=" + xvfb_.Display(), "WAYLAND_DISPLAY", "GDK_BACKEND", "DESKTOP_STARTUP_ID",
                           "XDG_ACTIVATION_TOKEN", "XDG_RUNTIME_DIR=" + (Base() / "run").string(),
                           "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                           // No accessibility bus or settings daemon runs beside the private server.
                           "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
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

  // Whether a process owns `name` on the session bus.
  bool BusNameOwned(const std::string& name) const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
  }

  // More changes to the programs' environment.
  std::vector<std::string> environment;

 private:
  // The server and the bus outlive the client's connection.
  XvfbServer xvfb_;
  TemporaryFolder base_;
  ChildProcess bus_;
  std::string busAddress_;
  std::string error_;

 public:
  std::unique_ptr<XClient> x;
};

// A copy and a second start of it: the copy shows its dialog, and the second
// start brings that dialog to the front and ends showing nothing.
void ExpectOneCopyThatASecondStartBringsToTheFront(Session& session, const fs::path& program) {
  XClient& x = *session.x;
  ChildProcess running = session.Start(program, "running");
  const unsigned long dialog = session.WaitForWindow(running);
  ASSERT_NE(dialog, 0u) << "the copy shows its dialog; " << ReadFile(session.OutputPath("running.stderr"));

  x.MapCoveringWindow();
  x.WatchRoot();
  ChildProcess second = session.Start(program, "second");
  ASSERT_TRUE(second.WaitExit(kStartTimeout)) << "the second start still runs";
  EXPECT_EQ(second.ExitCode(), kAnotherCopyExit) << ReadFile(session.OutputPath("second.stderr"));
  EXPECT_EQ(x.MappedSinceWatch(), std::vector<unsigned long>{}) << "the second start mapped a window";
  EXPECT_TRUE(WaitUntil([&] { return !x.StackingOrder().empty() && x.StackingOrder().back() == dialog; },
                        kStartTimeout))
      << "the running copy is on top";
  EXPECT_EQ(x.FocusedWindow(), dialog);
  EXPECT_TRUE(running.Running());
}

TEST(BusNameTest, TheNameIsTheDesktopIdWithAHashOfTheProgramFilesPath) {
  const std::string name = tarvik::BusNameFor("/usr/bin/tarvik");
  EXPECT_TRUE(name.starts_with(std::string(tarvik::kDesktopId) + ".")) << name;
  EXPECT_TRUE(g_application_id_is_valid(name.c_str())) << name;
  EXPECT_TRUE(g_dbus_is_name(name.c_str()) && !g_dbus_is_unique_name(name.c_str())) << name;
  EXPECT_EQ(tarvik::BusNameFor("/usr/bin/tarvik"), name) << "the same in every process";
  for (const char* other : {"/usr/bin/Tarvik", "/usr/local/bin/tarvik", "/usr/bin/tarvik2", ""}) {
    EXPECT_NE(tarvik::BusNameFor(other), name) << other;
    EXPECT_TRUE(g_application_id_is_valid(tarvik::BusNameFor(other).c_str())) << other;
  }
  // A path longer than a bus name may be still makes a valid one.
  EXPECT_TRUE(g_application_id_is_valid(tarvik::BusNameFor("/" + std::string(600, 'a')).c_str()));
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
    ASSERT_NE(dialog, 0u) << "the first copy shows its dialog; " << ReadFile(session.OutputPath("running.stderr"));
    EXPECT_TRUE(session.BusNameOwned(tarvik::BusNameFor(Program().string())));
    // The window keeps the desktop id, whatever the bus name is.
    EXPECT_EQ(x.TextProperty(dialog, "WM_CLASS", "STRING"),
              std::string("io.github.tarvik.tarvik\0Io.github.tarvik.tarvik\0", 48));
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

    ChildProcess second = session.Start(Program(), "second");
    ASSERT_TRUE(second.WaitExit(kStartTimeout)) << "the new copy still runs";
    EXPECT_EQ(second.ExitCode(), kAnotherCopyExit);
    EXPECT_EQ(ReadFile(session.OutputPath("second.stderr")), "");

    if (c.windowManager) {
      EXPECT_TRUE(WaitUntil([&] { return x.ActivationRequests().size() >= ownWindows.size(); }, kStartTimeout));
      EXPECT_EQ(x.ActivationRequests(), ownWindows);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return x.FocusedWindow() == ownWindows.back(); }, kStartTimeout));
      const std::vector<unsigned long> stack = x.StackingOrder();
      ASSERT_GE(stack.size(), ownWindows.size());
      EXPECT_EQ(std::vector<unsigned long>(stack.end() - static_cast<long>(ownWindows.size()), stack.end()),
                ownWindows)
          << "the dialog on top, its message box above it";
    }
    EXPECT_EQ(x.MappedSinceWatch(), std::vector<unsigned long>{}) << "the new copy mapped a window";
    EXPECT_TRUE(running.Running());
  }
}

TEST(ProgramInstanceTest, CopiesAtDifferentPathsAreDifferentProgramsAndRunAlongside) {
  TemporaryFolder copies;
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
    ASSERT_NE(session.WaitForWindow(second), 0u) << ReadFile(session.OutputPath("second.stderr"));
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());
  }
}

// A start through a symbolic link runs the file it names: the same program.
TEST(ProgramInstanceTest, AStartThroughALinkFindsTheCopyOfTheFileItNames) {
  TemporaryFolder links;
  const fs::path link = links.Path() / "tarvik-link";
  fs::create_symlink(Program(), link);
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  ExpectOneCopyThatASecondStartBringsToTheFront(session, link);
}

// A package upgrade replaces the program file under a running copy; the
// system then names the copy's program file as deleted.
TEST(ProgramInstanceTest, ARunningCopyIsFoundAfterItsProgramFileWasReplaced) {
  TemporaryFolder copies;
  const fs::path program = CopyProgram(copies.Path() / "bin" / "tarvik");
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  XClient& x = *session.x;

  ChildProcess running = session.Start(program, "running");
  const unsigned long dialog = session.WaitForWindow(running);
  ASSERT_NE(dialog, 0u);

  fs::remove(program);
  CopyProgram(program);
  ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(running.Pid()) + "/exe").string(),
            program.string() + " (deleted)");

  x.MapCoveringWindow();
  x.WatchRoot();
  ChildProcess second = session.Start(program, "second");
  ASSERT_TRUE(second.WaitExit(kStartTimeout)) << "the new copy still runs";
  EXPECT_EQ(second.ExitCode(), kAnotherCopyExit);
  EXPECT_TRUE(WaitUntil([&] { return x.StackingOrder().back() == dialog; }, kStartTimeout));
  EXPECT_EQ(x.MappedSinceWatch(), std::vector<unsigned long>{}) << "the new copy mapped a window";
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
    ASSERT_TRUE(WaitUntil([&] { return !x.ActivationRequests().empty(); }, kStartTimeout));
    const unsigned long after = x.ServerTime();

    ASSERT_EQ(x.ActivationRequests(), std::vector<unsigned long>{dialog});
    const unsigned long stamp = x.ActivationTimeStamps().front();
    if (c.launchTime) {
      EXPECT_EQ(stamp, c.launchTime);
      // The launch showed nothing new, so the running copy ends its busy cursor.
      EXPECT_TRUE(WaitUntil([&] { return !x.StartupMessages().empty(); }, kStartTimeout));
      EXPECT_EQ(x.StartupMessages(), std::string("remove: ID=\"") + c.startupId + "\"" + std::string(1, '\0'));
    } else {
      EXPECT_EQ(x.StartupMessages(), "");
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
      EXPECT_NE(stamp, 0u);
    }
  }
}

// The bus keeps an activation for a copy that owns the name but has no
// dialog yet; the dialog comes to the front with it as soon as it is shown.
TEST(ProgramInstanceTest, AnActivationBeforeTheDialogExistsBringsItUpWhenItIsShown) {
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  XClient& x = *session.x;
  const fs::path go = session.Base() / "go";
  ChildProcess starting({TARVIK_STILL_STARTING, Program().string(), go.string()}, session.Options("starting"));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(session.OutputPath("starting.stdout")).starts_with("registered"); },
                        kStartTimeout))
      << ReadFile(session.OutputPath("starting.stderr"));
  x.AnnounceWindowManager({});
  x.WatchRoot();

  // Both the X11 startup id and the Wayland activation token travel with the activation.
  session.environment.push_back("DESKTOP_STARTUP_ID=launcher-1234-host-tarvik-0_TIME4242");
  session.environment.push_back("XDG_ACTIVATION_TOKEN=token-from-the-launcher");
  ChildProcess second = session.Start(Program(), "second");
  ASSERT_TRUE(second.WaitExit(kStartTimeout));
  EXPECT_EQ(second.ExitCode(), kAnotherCopyExit) << ReadFile(session.OutputPath("second.stderr"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadFile(session.OutputPath("starting.stdout")) ==
               "registered\nactivated launcher-1234-host-tarvik-0_TIME4242 token-from-the-launcher\n";
      },
      kStartTimeout))
      << "the copy still starting took the activation: " << ReadFile(session.OutputPath("starting.stdout"));
  EXPECT_EQ(x.ShownWindowsOf(starting.Pid()), std::vector<unsigned long>{});

  WriteFile(go, "");
  const unsigned long dialog = session.WaitForWindow(starting);
  ASSERT_NE(dialog, 0u) << ReadFile(session.OutputPath("starting.stderr"));
  // Shown, the dialog asks once as any new window does, then once more for the activation.
  ASSERT_TRUE(WaitUntil([&] { return x.ActivationTimeStamps().size() >= 2; }, kStartTimeout));
  const std::vector<unsigned long> stamps = x.ActivationTimeStamps();
  EXPECT_EQ(stamps.back(), 4242ul) << "the activation's own request carries the launch's time";
  for (unsigned long window : x.ActivationRequests()) EXPECT_EQ(window, dialog);
}

// Without a session bus there is nobody to ask: each start runs, and says
// on stderr that it runs without the check.
TEST(ProgramInstanceTest, WithoutASessionBusEachStartRunsAndSaysSo) {
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  session.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (session.Base() / "no-bus").string());
  ChildProcess first = session.Start(Program(), "first");
  ASSERT_NE(session.WaitForWindow(first), 0u) << ReadFile(session.OutputPath("first.stderr"));
  ChildProcess second = session.Start(Program(), "second");
  ASSERT_NE(session.WaitForWindow(second), 0u) << ReadFile(session.OutputPath("second.stderr"));
  EXPECT_TRUE(first.Running());
  for (const char* name : {"first", "second"}) {
    const std::string error = ReadFile(session.OutputPath(std::string(name) + ".stderr"));
    EXPECT_TRUE(error.starts_with("tarvik: starting without the check for a running copy: ")) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  }
}

// GTK picks the backend as GDK_BACKEND says: told Wayland, Tarvik does not
// fall back to the X server that is there.
TEST(ProgramInstanceTest, GdkBackendChoosesTheDisplay) {
  Session session;
  ASSERT_TRUE(session.Open()) << session.Error();
  session.environment.push_back("GDK_BACKEND=wayland");
  ChildProcess program = session.Start(Program(), "wayland");
  ASSERT_TRUE(program.WaitExit(kStartTimeout));
  EXPECT_EQ(program.ExitCode(), 1);
  EXPECT_TRUE(ReadFile(session.OutputPath("wayland.stderr")).starts_with("tarvik: no Wayland or X11 display: "));

  session.environment.back() = "GDK_BACKEND=x11";
  ChildProcess x11 = session.Start(Program(), "x11");
  EXPECT_NE(session.WaitForWindow(x11), 0u) << ReadFile(session.OutputPath("x11.stderr"));
}

TEST(ProgramInstanceTest, WithoutADisplayItSaysSoInOneLineAndFails) {
  TemporaryFolder runtime;
  const struct {
    const char* name;
    std::vector<std::string> environment;
  } cases[] = {
      {"neither DISPLAY nor WAYLAND_DISPLAY", {"DISPLAY", "WAYLAND_DISPLAY"}},
      {"no X server at DISPLAY", {"DISPLAY=:65534", "WAYLAND_DISPLAY"}},
      {"no compositor at WAYLAND_DISPLAY", {"DISPLAY", "WAYLAND_DISPLAY=wayland-none"}},
      {"GDK_BACKEND=wayland without a compositor", {"DISPLAY=:65534", "WAYLAND_DISPLAY", "GDK_BACKEND=wayland"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess::Options options;
    options.environment = c.environment;
    options.environment.push_back("XDG_RUNTIME_DIR=" + runtime.Path().string());
    options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime.Path() / "no-bus").string());
    options.stdoutPath = (runtime.Path() / "stdout").string();
    options.stderrPath = (runtime.Path() / "stderr").string();
    ChildProcess program({Program().string()}, options);
    ASSERT_TRUE(program.WaitExit(kStartTimeout));
    ASSERT_TRUE(program.Exited()) << "it ended by a signal";
    EXPECT_EQ(program.ExitCode(), 1);

    const std::string error = ReadFile(runtime.Path() / "stderr");
    EXPECT_TRUE(error.starts_with("tarvik: no Wayland or X11 display: ")) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
    EXPECT_EQ(ReadFile(runtime.Path() / "stdout"), "");
  }
}

}  // namespace
