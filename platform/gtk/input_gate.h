// Holds the user's input to the dialogs back while a command handler that a
// user action started runs, and replays it in order once the handler returns.
// A long handler pauses now and then to let the screen draw what it changed,
// and a wait for the network inside it does the same, at the same pace.
#pragma once

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/windows/window_object.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <deque>
#include <functional>

#include "platform/gtk/gtk_owners.h"

namespace tarvik {

class InputGate {
 public:
  // `isDialogWindow` tells whether a GDK window belongs to one of the
  // dialogs, whose input waits; other windows take theirs at once.
  InputGate(GdkDisplay* display, std::function<bool(GdkWindow*)> isDialogWindow);
  ~InputGate();
  InputGate(const InputGate&) = delete;
  InputGate& operator=(const InputGate&) = delete;

  // Runs a user action on the window system, holding back further input
  // to the dialog until it returns.
  template <typename Action>
  void RunUserAction(HWND dialog, Action action);

  // Runs `action` from the main loop, never inside the call that asks for it:
  // once no handler runs and no message box is up, in order with the input
  // that waits. For what reaches a dialog from outside the user's input, such
  // as assistive technology's actions. `topLevel` is the dialog's GDK window.
  void PostAction(GdkWindow* topLevel, std::function<void()> action);
  // Whether the user's input is being handed to GTK now, outside a handler.
  bool DispatchingInput() const { return dispatchingInput_ > 0; }

  // Takes one event from GDK: holds it while it must wait, else hands it to GTK.
  void HandleEvent(GdkEvent* event);
  // Drops the input that waits for the dialog whose GDK window is `topLevel`.
  void DropInputFor(GdkWindow* topLevel);
  void DropAllInput();
  // Lets the main loop draw the changes made so far, when a handler runs and
  // the last pause was long enough ago. The pause also answers the window
  // manager and reads the user's input into the held queue.
  void DrawPendingChanges();
  // The same pause whenever the last one was: before a message box opens.
  void DrawNow();

  // What brings the widgets up to their window objects: called first in each
  // drawing pause and when a handler ends.
  void SetApplyPendingChanges(std::function<void()> apply) { applyPending_ = std::move(apply); }
  // What the window manager's close of a dialog does while one of its
  // handlers runs: the run is to end, not to wait for its end.
  void SetCloseDuringHandler(std::function<void()> close) { closeDuringHandler_ = std::move(close); }
  // Which widgets are the dialogs' close buttons: a click on one while a
  // handler runs is taken as the window manager's close, not held.
  void SetIsCloseButton(std::function<bool(GtkWidget*)> isCloseButton) { isCloseButton_ = std::move(isCloseButton); }
  // A close of a dialog that comes from inside GTK, such as its close
  // button's: while a handler runs it ends the run, as the window manager's
  // close does, and the call returns true; else it does nothing and returns
  // false, and the close is the dialog's to take.
  bool CloseIfHandlerRunning();

  // A message box takes input as usual, even while a handler of its owner runs.
  void MessageBoxOpened() { ++messageBoxesOpen_; }
  void MessageBoxClosed() {
    if (--messageBoxesOpen_ == 0 && handlersRunning_ == 0) ScheduleReplay();
  }

  bool HandlerRunning() const { return handlersRunning_ > 0; }
  std::size_t HeldInputCount() const { return heldInput_.size(); }
  std::size_t DrawPauses() const { return drawPauses_; }

 private:
  // An event, or an action posted from outside the user's input, waiting its turn.
  struct Held {
    GdkEventPtr event;
    GdkWindow* topLevel = nullptr;
    std::function<void()> action;
  };

  void ScheduleReplay();
  static gboolean OnReplay(gpointer gate);
  void Dispatch(GdkEvent* event);
  bool TakeCloseButtonClick(GdkEvent* event);
  void HandlerEnded();
  void Pause();

  GdkDisplay* display_;
  std::function<bool(GdkWindow*)> isDialogWindow_;
  std::function<void()> applyPending_;
  std::function<void()> closeDuringHandler_;
  std::function<bool(GtkWidget*)> isCloseButton_;
  // The close button that the pointer's button went down on while a handler ran.
  GtkWidget* closePressed_ = nullptr;
  int handlersRunning_ = 0;
  int messageBoxesOpen_ = 0;
  guint replaySource_ = 0;
  bool drawing_ = false;
  gint64 lastDraw_ = 0;
  std::size_t drawPauses_ = 0;
  int dispatchingInput_ = 0;
  std::deque<Held> heldInput_;
};

template <typename Action>
void InputGate::RunUserAction(HWND dialog, Action action) {
  // Once a dialog has ended, what the user still does to it is lost with it.
  if (!IsWindow(dialog) || dialog->modalEnded) return;
  ++handlersRunning_;
  action();
  --handlersRunning_;
  if (handlersRunning_ == 0) HandlerEnded();
}

}  // namespace tarvik
