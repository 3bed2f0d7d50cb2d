// The GTK 3 screen: realises the window objects as GTK widgets on a Wayland
// or X11 display and takes the user's actions back to the window system.
#pragma once

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/windows/run_ending.h"
#include "platform/windows/screen.h"

#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/application.h"
#include "platform/gtk/dialog_view.h"
#include "platform/gtk/input_gate.h"

namespace tarvik {

// The screen is also the HTTP client's wait observer while it is open: a wait
// inside a handler pauses to draw as a long handler does.
class GtkScreen : public Screen, public WaitObserver {
 public:
  // Opens the display that GTK picks (Wayland, else X11, as GDK_BACKEND
  // allows); null when there is none. The windows carry the desktop id;
  // `programName` is the application's name. The command line is not looked at.
  static std::unique_ptr<GtkScreen> Open(const std::string& programName);
  ~GtkScreen() override;
  GtkScreen(const GtkScreen&) = delete;
  GtkScreen& operator=(const GtkScreen&) = delete;

  GdkDisplay* Display() const { return display_; }
  // A later start handed this copy its activation: the dialogs come to the
  // front, or, when none is shown yet, the first as soon as it is.
  void Activated(const Activation& activation);

  DialogBaseUnits BaseUnits(const std::u16string& fontName, int pointSize) override;
  bool CreateView(HWND dialog) override;
  void DestroyView(HWND window) override;
  bool MakeFullScreen(HWND dialog) override;
  RECT WorkArea() override;
  void WindowMoved(HWND window) override;
  void SetFocus(HWND control) override;
  void SetForeground(HWND window) override;
  void RunModal(HWND dialog) override;
  void EndModal(HWND dialog) override;
  void TextChanged(HWND window) override;
  void CheckChanged(HWND window) override;
  void IconChanged(HWND window) override;
  int ShowMessageBox(HWND owner, const MessageBoxContent& content) override;
  void WhileWaiting() override;

  // Lets the ending signals (kEndingSignals) end the run from the main loop,
  // as a close by the window manager does; the process then ends by the signal
  // (FinishAsSignalled). Returns false when GLib could not watch one of them.
  bool WatchEndingSignals();

  // The widgets that show a window, for tests that look at the screen: the
  // GtkWindow of a dialog, the widget of a control; null without a view.
  GtkWidget* WidgetOf(HWND window) const;
  GtkHeaderBar* HeaderBarOf(HWND dialog) const;
  // The header bar's close button.
  GtkWidget* CloseButtonOf(HWND dialog) const;
  // The container that holds a dialog's controls at their template positions.
  GtkFixed* ClientAreaOf(HWND dialog) const;

  // Whether a command handler that a user action started is running now.
  bool HandlerRunning() const { return gate_.HandlerRunning(); }
  // How many input events wait for the running handler to return.
  std::size_t HeldInputCount() const { return gate_.HeldInputCount(); }
  // How often a running handler has paused so far to let the screen draw.
  std::size_t DrawPauses() const { return gate_.DrawPauses(); }

  // The Pango font that a dialog font stands for, at its point size.
  static std::string PangoFontName(const std::u16string& fontName, int pointSize);

 private:
  explicit GtkScreen(GdkDisplay* display);

  static void OnEvent(GdkEvent* event, gpointer screen);
  static gboolean OnEndingSignal(gpointer watch);
  // The run is to end: open message boxes close, the modal loop ends the dialog.
  void EndRun(int signal);
  // Brings the shown dialogs to the front; false when none is shown.
  bool PresentMainWindows(const Activation& activation);

  GdkDisplay* display_;
  // The gate outlives the views, which drop the input that waits for them.
  InputGate gate_;
  DialogViews views_;
  // GLib tells a watch's callback only its data, so each says which signal it stands for.
  struct EndingWatch {
    GtkScreen* screen = nullptr;
    int signal = 0;
    guint source = 0;
  };
  std::array<EndingWatch, kEndingSignals.size()> endingWatches_{};
  Activation pendingActivation_;
  bool activationPending_ = false;
};

}  // namespace tarvik
