#include "platform/gtk/input_gate.h"

#include <utility>

#include "platform/windows/run_ending.h"

namespace tarvik {

namespace {

// Changes are drawn while a handler runs, but not more often than this: the
// same pace as the slices of the HTTP client's waits.
constexpr gint64 kDrawInterval = kWaitSlice.count() * G_TIME_SPAN_MILLISECOND;
// A bound on one drawing pause, so a source that is always ready cannot keep
// a handler from going on.
constexpr int kMaxIterationsPerDraw = 100;

// The events by which the user acts on a window, which wait while a handler runs.
bool IsUserInput(const GdkEvent* event) {
  switch (event->type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_DELETE:
      return true;
    default:
      return false;
  }
}

}  // namespace

InputGate::InputGate(GdkDisplay* display, std::function<bool(GdkWindow*)> isDialogWindow)
    : display_(display), isDialogWindow_(std::move(isDialogWindow)) {}

InputGate::~InputGate() {
  heldInput_.clear();
  if (replaySource_) g_source_remove(replaySource_);
}

void InputGate::HandlerEnded() {
  if (applyPending_) applyPending_();
  // Input held for a run that is to end is never acted on.
  if (EndRequested()) DropAllInput();
  ScheduleReplay();
}

void InputGate::ScheduleReplay() {
  if (replaySource_ || heldInput_.empty()) return;
  // The input is replayed from the main loop, not from inside the signal of
  // the action that has just ended, so that GTK sees each event on its own.
  replaySource_ = g_idle_add_full(G_PRIORITY_HIGH, &InputGate::OnReplay, this, nullptr);
}

gboolean InputGate::OnReplay(gpointer data) {
  auto* gate = static_cast<InputGate*>(data);
  gate->replaySource_ = 0;
  // A drawing pause inside a handler may get here; the handler's end replays.
  while (gate->handlersRunning_ == 0 && !gate->heldInput_.empty() && !EndRequested()) {
    // A posted action waits for the message box to go; the box's end replays.
    if (gate->heldInput_.front().action && gate->messageBoxesOpen_ > 0) break;
    Held held = std::move(gate->heldInput_.front());
    gate->heldInput_.pop_front();
    if (held.action) {
      held.action();
    } else {
      gate->Dispatch(held.event.get());
    }
  }
  return G_SOURCE_REMOVE;
}

void InputGate::Dispatch(GdkEvent* event) {
  const bool input = IsUserInput(event);
  if (input) ++dispatchingInput_;
  gtk_main_do_event(event);
  if (input) --dispatchingInput_;
}

void InputGate::PostAction(GdkWindow* topLevel, std::function<void()> action) {
  heldInput_.push_back(Held{nullptr, topLevel, std::move(action)});
  if (handlersRunning_ == 0) ScheduleReplay();
}

bool InputGate::CloseIfHandlerRunning() {
  if (handlersRunning_ == 0 || !closeDuringHandler_) return false;
  closeDuringHandler_();
  return true;
}

bool InputGate::TakeCloseButtonClick(GdkEvent* event) {
  const GdkEventType type = event->type;
  const bool press = type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS;
  if ((!press && type != GDK_BUTTON_RELEASE) || event->button.button != GDK_BUTTON_PRIMARY) return false;
  if (handlersRunning_ == 0 && !closePressed_) return false;
  GtkWidget* widget = gtk_get_event_widget(event);
  if (!widget || !isCloseButton_ || !isCloseButton_(widget) || !closeDuringHandler_) return false;
  if (press) {
    closePressed_ = widget;
    return true;
  }
  if (closePressed_ != widget) return false;
  closePressed_ = nullptr;
  // As with any button, a release outside the one it went down on is no click.
  GdkWindow* window = event->any.window;
  const bool inside = event->button.x >= 0 && event->button.y >= 0 && event->button.x < gdk_window_get_width(window) &&
                      event->button.y < gdk_window_get_height(window);
  if (!inside) return true;
  if (handlersRunning_ > 0) {
    closeDuringHandler_();
  } else {
    // The handler ended between the press and the release: the click has
    // the meaning that it has outside a run.
    gtk_button_clicked(GTK_BUTTON(widget));
  }
  return true;
}

void InputGate::HandleEvent(GdkEvent* event) {
  // The close button ends a run as the window manager's close does. Its
  // click is taken here, so that neither the held queue nor a message box's
  // hold on the input keeps it from the button.
  if (TakeCloseButtonClick(event)) return;
  // While a handler runs, the user's input to its dialog waits, in order,
  // behind any that is waiting already. A message box is modal and takes
  // its own input; GTK keeps the dialog from taking any meanwhile.
  const bool waiting = handlersRunning_ > 0 || !heldInput_.empty();
  // Closing a dialog whose handler runs ends the run, at once; waiting for
  // the handler would keep the window up for as long as the network takes.
  if (handlersRunning_ > 0 && event->type == GDK_DELETE && isDialogWindow_(event->any.window) && closeDuringHandler_) {
    closeDuringHandler_();
    return;
  }
  if (waiting && messageBoxesOpen_ == 0 && IsUserInput(event) && isDialogWindow_(event->any.window)) {
    heldInput_.push_back(Held{GdkEventPtr(gdk_event_copy(event)), nullptr, {}});
    if (handlersRunning_ == 0) ScheduleReplay();
    return;
  }
  Dispatch(event);
}

void InputGate::DropAllInput() { heldInput_.clear(); }

void InputGate::DropInputFor(GdkWindow* topLevel) {
  // A press on a close button that goes with its dialog is never released on it.
  closePressed_ = nullptr;
  std::erase_if(heldInput_, [topLevel](const Held& held) {
    if (!topLevel) return false;
    if (held.action) return held.topLevel == topLevel;
    const GdkEvent* event = held.event.get();
    return event->any.window && gdk_window_get_effective_toplevel(event->any.window) == topLevel;
  });
}

void InputGate::DrawPendingChanges() {
  if (handlersRunning_ == 0 || drawing_) return;
  const gint64 now = g_get_monotonic_time();
  if (lastDraw_ != 0 && now - lastDraw_ < kDrawInterval) return;
  Pause();
}

void InputGate::DrawNow() {
  if (handlersRunning_ == 0 || drawing_) return;
  Pause();
}

void InputGate::Pause() {
  drawing_ = true;
  ++drawPauses_;
  if (applyPending_) applyPending_();
  for (int i = 0; i < kMaxIterationsPerDraw && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  gdk_display_flush(display_);
  lastDraw_ = g_get_monotonic_time();
  drawing_ = false;
}

}  // namespace tarvik
