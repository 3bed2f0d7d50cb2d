#include "platform/gtk/gtk_screen.h"

#include "platform/gtk/application.h"
#include "platform/gtk/dialog_style.h"
#include "platform/gtk/display_backends.h"
#include "platform/gtk/message_box.h"

#include <glib-unix.h>

namespace tarvik {

std::unique_ptr<GtkScreen> GtkScreen::Open(const std::string& programName) {
  // The windows carry the desktop entry's id, as the Wayland app id and the
  // X11 WM_CLASS, so that the shell shows the entry's name and icon for them.
  g_set_prgname(kDesktopId);
  if (!programName.empty()) g_set_application_name(programName.c_str());
  // GTK is given no command line: Tarvik's has no effect. It picks the
  // backend: Wayland where a compositor runs, else X11, or GDK_BACKEND's.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return std::unique_ptr<GtkScreen>(new GtkScreen(display));
}

GtkScreen::GtkScreen(GdkDisplay* display)
    : display_(display),
      gate_(display, [this](GdkWindow* window) { return views_.IsDialogWindow(window); }),
      views_(display, gate_) {
  gate_.SetApplyPendingChanges([this] { views_.ApplyPendingChanges(); });
  gate_.SetCloseDuringHandler([this] { EndRun(0); });
  gate_.SetIsCloseButton([this](GtkWidget* widget) { return views_.IsCloseButton(widget); });
  gdk_event_handler_set(&GtkScreen::OnEvent, this, nullptr);
  SetWaitObserver(this);
}

GtkScreen::~GtkScreen() {
  if (CurrentWaitObserver() == this) SetWaitObserver(nullptr);
  for (const EndingWatch& watch : endingWatches_) {
    if (watch.source) g_source_remove(watch.source);
  }
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

bool GtkScreen::WatchEndingSignals() {
  bool watched = true;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    EndingWatch& watch = endingWatches_[i];
    if (watch.source) continue;
    watch = EndingWatch{this, kEndingSignals[i], 0};
    watch.source = g_unix_signal_add(watch.signal, &GtkScreen::OnEndingSignal, &watch);
    watched = watched && watch.source != 0;
  }
  return watched;
}

gboolean GtkScreen::OnEndingSignal(gpointer data) {
  const auto* watch = static_cast<const EndingWatch*>(data);
  watch->screen->EndRun(watch->signal);
  return G_SOURCE_CONTINUE;
}

void GtkScreen::EndRun(int signal) {
  RequestEnd(signal);
  // A message box that is up gives way; the handler that opened it unwinds.
  g_autoptr(GList) windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_main_context_wakeup(nullptr);
}

void GtkScreen::WhileWaiting() { gate_.DrawPendingChanges(); }

void GtkScreen::OnEvent(GdkEvent* event, gpointer data) {
  auto* screen = static_cast<GtkScreen*>(data);
  // A dialog's window that another client destroyed takes the run with it,
  // as a close does; the view goes when the dialog has ended.
  if (event->type == GDK_DESTROY && screen->views_.IsDialogWindow(event->any.window) &&
      gdk_window_get_effective_toplevel(event->any.window) == event->any.window) {
    screen->EndRun(0);
    return;
  }
  screen->gate_.HandleEvent(event);
}

std::string GtkScreen::PangoFontName(const std::u16string& fontName, int pointSize) {
  return tarvik::PangoFontName(fontName, pointSize);
}

DialogBaseUnits GtkScreen::BaseUnits(const std::u16string& fontName, int pointSize) {
  return BaseUnitsOf(display_, fontName, pointSize);
}

bool GtkScreen::CreateView(HWND dialog) { return views_.CreateView(dialog); }

void GtkScreen::DestroyView(HWND window) { views_.DestroyView(window); }

RECT GtkScreen::WorkArea() { return WorkAreaOf(display_); }

// A desktop window keeps the size of its layout, so the full-screen sizing
// is refused: the dialog keeps the size that its view gave it.
bool GtkScreen::MakeFullScreen(HWND) { return false; }

void GtkScreen::WindowMoved(HWND window) { views_.WindowMoved(window); }

void GtkScreen::SetFocus(HWND control) { views_.SetFocus(control); }

void GtkScreen::SetForeground(HWND window) { views_.SetForeground(window); }

void GtkScreen::RunModal(HWND dialog) {
  if (!views_.Show(dialog)) return;
  // An activation that came before the dialog existed brings it up now.
  if (activationPending_) {
    activationPending_ = false;
    PresentMainWindows(pendingActivation_);
  }
  while (IsWindow(dialog) && !dialog->modalEnded) {
    // Once the handler of a run that is to end has unwound, the dialog ends as cancelled.
    if (EndRequested() && !gate_.HandlerRunning()) {
      EndModalDialog(dialog, IDCANCEL);
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

void GtkScreen::Activated(const Activation& activation) {
  if (!PresentMainWindows(activation)) {
    pendingActivation_ = activation;
    activationPending_ = true;
  }
}

// The shown dialogs without an owner come to the front, each with the
// message boxes over it on top of it, as the handheld brings a window and
// the windows it owns to the foreground.
bool GtkScreen::PresentMainWindows(const Activation& activation) {
  bool presented = false;
  g_autoptr(GList) windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* dialog = GTK_WINDOW(item->data);
    if (!views_.IsDialogWindow(gtk_widget_get_window(GTK_WIDGET(dialog))) || !gtk_widget_get_visible(GTK_WIDGET(dialog)) ||
        gtk_window_get_transient_for(dialog)) {
      continue;
    }
    gtk_window_present_with_time(dialog, ActivationTime(dialog, activation.startupId));
    for (GList* other = windows; other; other = other->next) {
      GtkWindow* owned = GTK_WINDOW(other->data);
      if (gtk_window_get_transient_for(owned) == dialog && gtk_widget_get_visible(GTK_WIDGET(owned))) {
        gtk_window_present_with_time(owned, ActivationTime(owned, activation.startupId));
      }
    }
    presented = true;
  }
  if (presented) gdk_display_flush(display_);
  return presented;
}

void GtkScreen::EndModal(HWND) { g_main_context_wakeup(nullptr); }

// While a handler runs, a change waits on the window object for the next
// drawing pause: laying out a text that nobody sees yet costs more than the
// handler's own work. Without a handler the view follows at once.
void GtkScreen::TextChanged(HWND window) {
  if (!gate_.HandlerRunning()) {
    views_.TextChanged(window);
  } else if (views_.DeferChange(window, DialogViews::kText)) {
    gate_.DrawPendingChanges();
  }
}

void GtkScreen::CheckChanged(HWND window) {
  if (!gate_.HandlerRunning()) {
    views_.CheckChanged(window);
  } else if (views_.DeferChange(window, DialogViews::kCheck)) {
    gate_.DrawPendingChanges();
  }
}

void GtkScreen::IconChanged(HWND window) {
  if (!gate_.HandlerRunning()) {
    views_.IconChanged(window);
  } else if (views_.DeferChange(window, DialogViews::kIcon)) {
    gate_.DrawPendingChanges();
  }
}

int GtkScreen::ShowMessageBox(HWND owner, const MessageBoxContent& content) {
  // A run that is to end unwinds without a word to the user.
  if (EndRequested()) return IDOK;
  // The box shows over what the dialog's objects say now, and what the user
  // typed before it opened goes to the held queue, not to the box.
  gate_.DrawNow();
  if (EndRequested()) return IDOK;
  while (IsWindow(owner) && owner->parent) owner = owner->parent;
  const DialogView* view = DialogViewOf(owner);
  GtkWindow* parent = view ? GTK_WINDOW(view->gtkWindow) : nullptr;
  gate_.MessageBoxOpened();
  const int pressed = RunMessageBox(parent, content);
  gate_.MessageBoxClosed();
  return pressed;
}

GtkWidget* GtkScreen::WidgetOf(HWND window) const {
  if (const ControlView* control = ControlViewOf(window)) return control->widget;
  if (const DialogView* dialog = DialogViewOf(window)) return dialog->gtkWindow;
  return nullptr;
}

GtkHeaderBar* GtkScreen::HeaderBarOf(HWND dialog) const {
  const DialogView* view = DialogViewOf(dialog);
  return view ? GTK_HEADER_BAR(view->headerBar) : nullptr;
}

GtkWidget* GtkScreen::CloseButtonOf(HWND dialog) const { return tarvik::CloseButtonOf(DialogViewOf(dialog)); }

GtkFixed* GtkScreen::ClientAreaOf(HWND dialog) const {
  const DialogView* view = DialogViewOf(dialog);
  return view ? GTK_FIXED(view->fixed) : nullptr;
}

}  // namespace tarvik
