// The dialogs' views: the GTK widgets that show each dialog and its controls,
// built from the window objects, kept up with their changes, and dropped
// with them. What the user does to a widget goes to the window system
// through the input gate.
#pragma once

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/windows/icon.h"
#include "platform/windows/window_object.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/gtk/gtk_owners.h"

namespace tarvik {

class InputGate;

struct ControlView {
  InputGate* gate = nullptr;
  HWND window = nullptr;
  GtkWidget* widget = nullptr;
  // A control that the template does not show is never shown: its widget is
  // kept out of the window, so assistive technology does not find it either.
  // No window holds such a widget, so the view holds it.
  bool detached = false;
  GObjectPtr<GtkWidget> detachedWidget;
  // Set while the screen itself changes a check, so that the change is not
  // taken for the user's click.
  bool settingCheck = false;
};

struct DialogView {
  InputGate* gate = nullptr;
  HWND window = nullptr;
  GtkWidget* gtkWindow = nullptr;
  GtkWidget* headerBar = nullptr;
  // Holds the controls at their template positions.
  GtkWidget* fixed = nullptr;
  GObjectPtr<GtkCssProvider> style;
  std::vector<std::unique_ptr<ControlView>> controls;
};

// The view of a live dialog (a window without a parent); null when it is not
// one or has no view.
DialogView* DialogViewOf(HWND window);
// The view of a live control (a window with a parent); null when it is not
// one or has no view.
ControlView* ControlViewOf(HWND window);

// The work area of the display's primary monitor (or its first): the screen
// less the desktop's own bars.
RECT WorkAreaOf(GdkDisplay* display);

// The header bar's standard close button of a dialog; null when it has none.
GtkWidget* CloseButtonOf(const DialogView* view);

// The views of the dialogs on one display. Each call on a window without a
// view does nothing.
class DialogViews {
 public:
  DialogViews(GdkDisplay* display, InputGate& gate);
  ~DialogViews();
  DialogViews(const DialogViews&) = delete;
  DialogViews& operator=(const DialogViews&) = delete;

  // Builds the view of a dialog and all its controls, not shown yet, and
  // sets the window objects' rectangles to what it will show: the client
  // area at the template's size, each control at least as tall as it needs.
  bool CreateView(HWND dialog);
  // Drops the view of a dialog with its controls', or of one control.
  void DestroyView(HWND window);

  void WindowMoved(HWND window);
  void SetFocus(HWND control);
  void SetForeground(HWND window);
  // Shows a dialog and brings it to the front; false when it has no view.
  bool Show(HWND dialog);
  // Bring a window's view up to its object at once. TextChanged is false
  // when the window has no view, so nothing changed on the screen.
  bool TextChanged(HWND window);
  void CheckChanged(HWND window);
  void IconChanged(HWND window);

  // What may change on a window's view.
  enum Change : unsigned { kText = 1, kCheck = 2, kIcon = 4 };
  // Records that a window's view is behind its object, to be brought up by
  // ApplyPendingChanges; false when the window has no view.
  bool DeferChange(HWND window, Change change);
  // Brings every view that is behind its object up to it, in the order the
  // objects first changed.
  void ApplyPendingChanges();

  // Whether a GDK window is, or is inside, the window of one of the dialogs.
  bool IsDialogWindow(GdkWindow* window) const;
  // Whether a widget is the header bar's close button of one of the dialogs.
  bool IsCloseButton(GtkWidget* widget) const;

 private:
  void DestroyDialogView(DialogView* view);
  GdkPixbuf* PixbufOf(const IconImage& image);

  GdkDisplay* display_;
  InputGate& gate_;
  std::vector<std::unique_ptr<DialogView>> dialogs_;
  std::map<const unsigned char*, GObjectPtr<GdkPixbuf>> pixbufs_;
  // The windows whose views are behind, with what changed on each.
  std::vector<std::pair<HWND, unsigned>> pending_;
};

}  // namespace tarvik
