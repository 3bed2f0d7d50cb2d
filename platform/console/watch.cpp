#include "platform/console/watch.h"

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/console/desktop_notification.h"
#include "platform/files/data_age.h"
#include "platform/files/device_root.h"
#include "platform/text/printable.h"
#include "platform/windows/run_ending.h"

#include <gio/gunixmounts.h>
#include <glib-unix.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tarvik::console {

namespace {

class Watcher : public WaitObserver {
 public:
  Watcher(const WatchSettings& settings, const std::function<RefreshOutcome()>& refresh)
      : settings_(settings), refresh_(refresh), loop_(g_main_loop_new(nullptr, FALSE)) {}

  void Run() {
    g_autoptr(GUnixMountMonitor) mounts = g_unix_mount_monitor_get();
    const gulong changed = g_signal_connect(mounts, "mounts-changed", G_CALLBACK(&OnMountsChanged), this);
    // GLib's own watch of the ending signals, in the loop that waits for mounts; it takes over
    // from the recording handlers, and a refresh's waits turn the loop, so they see it too.
    std::vector<guint> signalWatches;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      endingSignals_[i] = {this, kEndingSignals[i]};
      signalWatches.push_back(g_unix_signal_add(kEndingSignals[i], &OnEndingSignal, &endingSignals_[i]));
    }
    ScheduleLook();
    g_main_loop_run(loop_.get());
    if (lookSource_ != 0) g_source_remove(lookSource_);
    for (const guint watch : signalWatches) g_source_remove(watch);
    g_signal_handler_disconnect(mounts, changed);
  }

  // The main loop goes on during a refresh's waits, so an unplugged handheld is seen at once.
  void WhileWaiting() override {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

 private:
  // Runs when a volume is mounted or unmounted anywhere on the system.
  static void OnMountsChanged(GUnixMountMonitor*, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    if (watcher->refreshing_) watcher->CheckHeldRootIsThere();
    watcher->ScheduleLook();
  }

  // Which watcher a signal's source belongs to, and the signal.
  struct EndingSignal {
    Watcher* watcher = nullptr;
    int signal = 0;
  };

  // Runs when an ending signal has arrived, while the watch waits for mounts or inside a refresh's wait.
  static gboolean OnEndingSignal(gpointer data) {
    const auto* ending = static_cast<const EndingSignal*>(data);
    RequestEnd(ending->signal);
    g_main_loop_quit(ending->watcher->loop_.get());
    return G_SOURCE_CONTINUE;
  }

  // Runs from the main loop once the mounts have settled, never inside a refresh.
  static gboolean OnLook(gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    watcher->lookSource_ = 0;
    watcher->Look();
    return G_SOURCE_REMOVE;
  }

  void ScheduleLook() {
    if (lookSource_ == 0) lookSource_ = g_idle_add(&OnLook, this);
  }

  void CheckHeldRootIsThere() {
    if (!unplugged_ && !files::MissingDeviceFolder(held_.folder).empty()) {
      unplugged_ = true;
      RequestEnd(0);
    }
  }

  void Look() {
    if (refreshing_) return;
    const files::DeviceRoot root = files::FindDeviceRoot();
    const bool present = !root.folder.empty() && root.source != files::RootSource::kDefaultFolder &&
                         files::MissingDeviceFolder(root.folder).empty();
    if (!present) {
      // Said once at the start and once after each handheld has gone, so the journal shows the watch is on.
      if (seen_ || !waitingSaid_) Say("Waiting for a handheld to be plugged in");
      waitingSaid_ = true;
      seen_.reset();
      return;
    }
    // A handheld that stays plugged in is looked at once, whatever else is mounted meanwhile.
    if (seen_ == root.folder) return;
    seen_ = root.folder;
    const std::string name = PrintableText(root.displayName);
    const files::DeviceFileState orbit = files::OrbitDataState(root.folder);
    const std::string age = orbit.present ? "is " + files::DescribeAgeOf(orbit) : "is missing";
    if (!files::IsStale(orbit, settings_.maxAge)) {
      Say(name + ": the orbit data " + age + ", not older than " + files::DescribeDuration(settings_.maxAge));
      return;
    }
    Say(name + ": the orbit data " + age + "; refreshing " + PrintableText(root.folder));
    Refresh(root, name);
  }

  void Refresh(const files::DeviceRoot& root, const std::string& name) {
    held_ = root;
    unplugged_ = false;
    files::HoldDeviceRoot(root);
    refreshing_ = true;
    SetWaitObserver(this);
    RefreshOutcome outcome = refresh_();
    SetWaitObserver(nullptr);
    refreshing_ = false;
    files::HoldDeviceRoot(std::nullopt);
    // The file being written when the handheld went has kept its previous content; those before it are new.
    if (unplugged_) outcome = {false, "unplugged during the refresh; the file being written kept its previous content"};
    if (!ForgetRunEnd()) {
      // A signal stopped the refresh: the process ends by it, without a word, as a single run does.
      g_main_loop_quit(loop_.get());
      return;
    }
    if (outcome.succeeded) {
      Say(name + ": GPS data refreshed, " + outcome.summary);
    } else {
      std::fprintf(settings_.failures, "%s: %s: %s\n", settings_.programName.c_str(), name.c_str(),
                   outcome.summary.c_str());
      std::fflush(settings_.failures);
    }
    if (settings_.notify) {
      ShowDesktopNotification(outcome.succeeded ? "GPS data refreshed" : "GPS data refresh failed",
                              name + ": " + outcome.summary);
    }
    // What was mounted during the refresh is looked at now.
    ScheduleLook();
  }

  void Say(const std::string& line) {
    if (!settings_.out) return;
    std::fprintf(settings_.out, "%s\n", line.c_str());
    std::fflush(settings_.out);
  }

  const WatchSettings& settings_;
  const std::function<RefreshOutcome()>& refresh_;
  struct LoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
  };
  const std::unique_ptr<GMainLoop, LoopDeleter> loop_;
  std::array<EndingSignal, kEndingSignals.size()> endingSignals_{};
  guint lookSource_ = 0;
  // The handheld that was there at the last look, looked at already.
  std::optional<std::string> seen_;
  bool waitingSaid_ = false;
  files::DeviceRoot held_;
  bool refreshing_ = false;
  bool unplugged_ = false;
};

}  // namespace

void Watch(const WatchSettings& settings, const std::function<RefreshOutcome()>& refresh) {
  Watcher watcher(settings, refresh);
  watcher.Run();
  // A refresh told just before a signal ended the watch is told all the same.
  FlushDesktopNotifications();
}

}  // namespace tarvik::console
