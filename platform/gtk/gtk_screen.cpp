#include "platform/gtk/gtk_screen.h"

#include "platform/gtk/dialog_style.h"
#include "platform/gtk/message_box.h"
#include "platform/gtk/x11_window_search.h"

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
  gdk_event_handler_set(&GtkScreen::OnEvent, this, nullptr);
}

GtkScreen::~GtkScreen() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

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

RECT GtkScreen::WorkArea() {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display_);
  if (!monitor && gdk_display_get_n_monitors(display_) > 0) monitor = gdk_display_get_monitor(display_, 0);
  if (!monitor) return RECT{0, 0, 640, 480};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

bool GtkScreen::MakeFullScreen(HWND dialog) {
  return DialogViewOf(dialog) && views_.MakeFullScreen(dialog, WorkArea());
}

void GtkScreen::WindowMoved(HWND window) { views_.WindowMoved(window); }

void GtkScreen::SetFocus(HWND control) { views_.SetFocus(control); }

void GtkScreen::SetForeground(HWND window) { views_.SetForeground(window); }

void GtkScreen::RunModal(HWND dialog) {
  if (!views_.Show(dialog)) return;
  while (IsWindow(dialog) && !dialog->modalEnded) g_main_context_iteration(nullptr, TRUE);
}

void GtkScreen::EndModal(HWND) { g_main_context_wakeup(nullptr); }

void GtkScreen::TextChanged(HWND window) {
  if (views_.TextChanged(window)) gate_.DrawPendingChanges();
}

void GtkScreen::CheckChanged(HWND window) { views_.CheckChanged(window); }

void GtkScreen::IconChanged(HWND window) { views_.IconChanged(window); }

int GtkScreen::ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
  while (IsWindow(owner) && owner->parent) owner = owner->parent;
  const DialogView* view = DialogViewOf(owner);
  GtkWindow* parent = view ? GTK_WINDOW(view->gtkWindow) : nullptr;
  gate_.MessageBoxOpened();
  const int pressed = RunMessageBox(parent, text, caption, type);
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

GtkWidget* GtkScreen::OkButtonOf(HWND dialog) const {
  const DialogView* view = DialogViewOf(dialog);
  return view ? view->okButton : nullptr;
}

GtkFixed* GtkScreen::ClientAreaOf(HWND dialog) const {
  const DialogView* view = DialogViewOf(dialog);
  return view ? GTK_FIXED(view->fixed) : nullptr;
}

}  // namespace tarvik
