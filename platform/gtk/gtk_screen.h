// The GTK 3 screen: realises the window objects as GTK widgets on an X11
// display and takes the user's actions back to the window system.
#pragma once

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/windows/icon.h"
#include "platform/windows/screen.h"

#include <gtk/gtk.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvik {

class GtkScreen : public Screen {
 public:
  // Opens the X11 display named by $DISPLAY; null when there is none.
  // `programName` names the program to the window system (its WM_CLASS).
  // The command line is not looked at.
  static std::unique_ptr<GtkScreen> Open(const std::string& programName);
  ~GtkScreen() override;
  GtkScreen(const GtkScreen&) = delete;
  GtkScreen& operator=(const GtkScreen&) = delete;

  GdkDisplay* Display() const { return display_; }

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
  int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) override;

  // The widgets that show a window, for tests that look at the screen: the
  // GtkWindow of a dialog, the widget of a control; null without a view.
  GtkWidget* WidgetOf(HWND window) const;
  GtkHeaderBar* HeaderBarOf(HWND dialog) const;
  GtkWidget* OkButtonOf(HWND dialog) const;
  // The container that holds a dialog's controls at their template positions.
  GtkFixed* ClientAreaOf(HWND dialog) const;

  // Whether a command handler that a user action started is running now.
  bool HandlerRunning() const { return handlersRunning_ > 0; }
  // How many input events wait for the running handler to return.
  std::size_t HeldInputCount() const { return heldInput_.size(); }
  // How often a running handler has paused so far to let the screen draw.
  std::size_t DrawPauses() const { return drawPauses_; }

  // The Pango font that a dialog font stands for, at its point size.
  static std::string PangoFontName(const std::u16string& fontName, int pointSize);

 private:
  struct DialogView;
  struct ControlView;

  explicit GtkScreen(GdkDisplay* display);

  // Runs a user action on the window system, holding back further input
  // to the dialog until it returns.
  template <typename Action>
  void RunUserAction(HWND dialog, Action action);
  void ScheduleReplay();
  void DrawPendingChanges();
  void HandleEvent(GdkEvent* event);
  bool IsDialogWindow(GdkWindow* window) const;
  GtkWidget* MakeControl(HWND control, ControlView& view);
  void ApplyCheck(ControlView& view, int check);
  void DropView(HWND window);
  void AddOkButton(DialogView& view);
  GdkPixbuf* PixbufOf(const IconImage& image);

  static void OnEvent(GdkEvent* event, gpointer screen);
  static gboolean OnReplay(gpointer screen);
  static void OnControlClicked(GtkButton* button, gpointer view);
  static void OnOkClicked(GtkButton* button, gpointer view);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer view);
  static void OnSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer view);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer view);

  GdkDisplay* display_;
  std::vector<DialogView*> dialogs_;
  std::map<const unsigned char*, GdkPixbuf*> pixbufs_;

  int handlersRunning_ = 0;
  int messageBoxesOpen_ = 0;
  guint replaySource_ = 0;
  bool drawing_ = false;
  gint64 lastDraw_ = 0;
  std::size_t drawPauses_ = 0;
  std::deque<GdkEvent*> heldInput_;
};

}  // namespace tarvik
