// One copy of Tarvik per program file, through GtkApplication: the copy
// that owns the application's name on the session bus is the running one,
// and a later start of the same program file hands it an activation instead
// of showing anything itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkApplication GtkApplication;

namespace tarvik {

// The id of Tarvik's desktop entry. The windows carry it (the Wayland app id,
// the X11 WM_CLASS), so that the shell ties them to the entry's name and icon.
inline constexpr const char* kDesktopId = "io.github.tarvik.tarvik";

// The application's name on the session bus for copies of `programPath`:
// the desktop id followed by a hash of the path. A copy started from another
// program file is another program; a program file replaced on disk (an
// upgrade) keeps its path, and so its name.
std::string BusNameFor(std::string_view programPath);

// What a later start handed over: its startup id (X11, with the time of the
// launch) and its activation token (Wayland), each empty when it had none.
struct Activation {
  std::string startupId;
  std::string activationToken;
};

class Application {
 public:
  // Makes the application for copies of `programPath`; the display must be
  // open already, as GtkApplication chooses its window-system part by it.
  explicit Application(std::string_view programPath);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  enum class Start {
    kFirstCopy,           // this process owns the name; later starts activate it
    kOtherCopyActivated,  // another copy owns it and has been handed the activation: end at once
    kUnchecked,           // no session bus to ask: this copy runs without the check
  };
  // Registers on the session bus; when another copy owns the name, hands it
  // this start's activation. With kUnchecked, `why` says what failed.
  Start Register(std::string& why);

  // Runs `main`, the dialog's whole life, as the application's own first
  // activation, held while it runs; later starts' activations go meanwhile
  // to the OnActivate handler. Returns what `main` returned.
  int Run(const std::function<int()>& main);

  // Runs on the main loop each time a later start hands this copy its
  // activation. Set it before Run.
  void OnActivate(std::function<void(const Activation&)> activated) { activated_ = std::move(activated); }

  GtkApplication* Gtk() const { return app_.get(); }

  // Called by the GtkApplication, not meant for anyone else.
  void BeforeActivation(Activation activation) { pending_ = std::move(activation); }
  void Activated();

 private:
  // Drops the application object; defined beside GTK's headers, which this one keeps out.
  struct Release {
    void operator()(GtkApplication* application) const;
  };

  std::unique_ptr<GtkApplication, Release> app_;
  bool registered_ = false;
  const std::function<int()>* main_ = nullptr;
  int mainResult_ = 0;
  std::function<void(const Activation&)> activated_;
  Activation pending_;
};

}  // namespace tarvik
