#include "platform/gtk/gtk_screen.h"

#include "platform/gtk/dialog_style.h"
#include "platform/gtk/message_box.h"
#include "platform/gtk/x11_window_search.h"

#include <glib-unix.h>

namespace tarvik {

std::unique_ptr<GtkScreen> GtkScreen::Open(const std::string& programName) {
  gdk_set_allowed_backends("x11");
  if (!programName.empty()) g_set_prgname(programName.c_str());
  // GTK is given no command line: Tarvik's has no effect.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  // Only the X11 backend was allowed, so any display is an X11 one.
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
  if (signalWatch_) g_source_remove(signalWatch_);
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void GtkScreen::WatchEndingSignals() {
  const int descriptor = EndSignalWakeDescriptor();
  if (signalWatch_ || descriptor < 0) return;
  signalWatch_ = g_unix_fd_add(descriptor, G_IO_IN, &GtkScreen::OnEndingSignal, this);
}

gboolean GtkScreen::OnEndingSignal(gint, GIOCondition, gpointer data) {
  ConsumeEndingSignal();
  if (EndRequested()) static_cast<GtkScreen*>(data)->EndRun(EndSignal());
  return G_SOURCE_CONTINUE;
}

void GtkScreen::EndRun(int signal) {
  RequestEnd(signal);
  // A message box that is up gives way; the handler that opened it unwinds.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_list_free(windows);
  g_main_context_wakeup(nullptr);
}

void GtkScreen::WhileWaiting() { gate_.DrawPendingChanges(); }

void GtkScreen::OnEvent(GdkEvent* event, gpointer screen) {
  static_cast<GtkScreen*>(screen)->gate_.HandleEvent(event);
}

std::string GtkScreen::PangoFontName(const std::u16string& fontName, int pointSize) {
  return tarvik::PangoFontName(fontName, pointSize);
}

DialogBaseUnits GtkScreen::BaseUnits(const std::u16string& fontName, int pointSize) {
  return BaseUnitsOf(display_, fontName, pointSize);
}

bool GtkScreen::CreateView(HWND dialog) {
  if (!views_.CreateView(dialog)) return false;
  if (!dialog->owner && !programPath_.empty()) {
    // Recorded once the window exists and before it is shown, so that no
    // other copy finds it shown without the record.
    GtkWidget* window = DialogViewOf(dialog)->gtkWindow;
    const auto record = +[](GtkWidget* widget, gpointer path) {
      RecordProgramPath(gtk_widget_get_window(widget), *static_cast<const std::string*>(path));
    };
    g_signal_connect(window, "realize", G_CALLBACK(record), &programPath_);
    if (gtk_widget_get_realized(window)) record(window, &programPath_);
  }
  return true;
}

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
  while (IsWindow(dialog) && !dialog->modalEnded) {
    // Once the handler of a run that is to end has unwound, the dialog ends as cancelled.
    if (EndRequested() && !gate_.HandlerRunning()) {
      EndModalDialog(dialog, IDCANCEL);
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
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
