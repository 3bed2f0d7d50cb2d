#include "platform/gtk/gtk_screen.h"

#include <algorithm>
#include <utility>

#include "platform/text/text_encoding.h"

namespace tarvik {

namespace {

// Text changes are drawn while a handler runs, but not more often than this.
constexpr gint64 kDrawInterval = 30 * G_TIME_SPAN_MILLISECOND;
// A bound on one drawing pause, so a source that is always ready cannot keep
// a handler from going on.
constexpr int kMaxIterationsPerDraw = 100;

std::string Utf8(const std::u16string& text) { return ToUtf8(text); }

bool IsCheckBox(HWND window) {
  const DWORD kind = window->style & BS_TYPEMASK;
  return window->className == WC_BUTTON && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX);
}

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

// The icon that the message box type asks for, from the desktop's icon theme.
const char* IconNameOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONEXCLAMATION:
      return "dialog-warning";
    case MB_ICONHAND:
      return "dialog-error";
    case MB_ICONQUESTION:
      return "dialog-question";
    case MB_ICONASTERISK:
      return "dialog-information";
    default:
      return nullptr;
  }
}

GtkMessageType MessageTypeOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONEXCLAMATION:
      return GTK_MESSAGE_WARNING;
    case MB_ICONHAND:
      return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION:
      return GTK_MESSAGE_QUESTION;
    case MB_ICONASTERISK:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// The desktop's default sans family: that of its interface font when it
// names one, else whatever fontconfig gives for "Sans".
std::string DefaultSansFamily() {
  std::string family = "Sans";
  gchar* interfaceFont = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-font-name", &interfaceFont, nullptr);
  if (interfaceFont) {
    PangoFontDescription* description = pango_font_description_from_string(interfaceFont);
    if (const char* named = pango_font_description_get_family(description); named && *named) family = named;
    pango_font_description_free(description);
    g_free(interfaceFont);
  }
  return family;
}

// The handheld's dialog fonts have no host equivalent by name; they stand
// for the desktop's sans family. Any other name is taken as a family.
std::string FamilyOf(const std::u16string& fontName) {
  if (fontName.empty() || fontName == u"System" || fontName == u"MS Shell Dlg" || fontName == u"Tahoma") {
    return DefaultSansFamily();
  }
  return Utf8(fontName);
}

void SetAccessibleName(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name.c_str());
}

std::string CssString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The style of one dialog, whose client area is named `name`. Its controls
// are drawn in the dialog's font and no larger than their template rectangles
// ask, so that they keep the template's layout. The window has no shadow or
// border of its own, so that all it covers is what it shows.
std::string DialogCss(const std::string& name, const std::string& family, int pointSize) {
  const std::string client = "#" + name;
  const std::string window = "#" + name + "-window";
  return client + " { font-family: " + CssString(family) + "; font-size: " + std::to_string(std::max(pointSize, 1)) +
         "pt; }\n" + client + " button, " + client + " entry, " + client +
         " checkbutton { min-height: 0; padding-top: 0; padding-bottom: 0; }\n" + window +
         " decoration { margin: 0; padding: 0; border-width: 0; box-shadow: none; }\n";
}

}  // namespace

struct GtkScreen::ControlView {
  GtkScreen* screen = nullptr;
  HWND window = nullptr;
  GtkWidget* widget = nullptr;
  // Set while the screen itself changes a check, so that the change is not
  // taken for the user's click.
  bool settingCheck = false;
};

struct GtkScreen::DialogView {
  GtkScreen* screen = nullptr;
  HWND window = nullptr;
  GtkWidget* gtkWindow = nullptr;
  GtkWidget* headerBar = nullptr;
  GtkWidget* okButton = nullptr;
  GtkWidget* fixed = nullptr;
  GtkCssProvider* style = nullptr;
  std::vector<ControlView*> controls;
  // The work area that the window is to fill, once MakeFullScreen has run.
  bool fillWorkArea = false;
  RECT workArea{};
};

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

GtkScreen::GtkScreen(GdkDisplay* display) : display_(display) {
  gdk_event_handler_set(&GtkScreen::OnEvent, this, nullptr);
}

GtkScreen::~GtkScreen() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  while (!dialogs_.empty()) DropView(dialogs_.back()->window);
  for (GdkEvent* event : heldInput_) gdk_event_free(event);
  heldInput_.clear();
  if (replaySource_) g_source_remove(replaySource_);
  for (auto& [data, pixbuf] : pixbufs_) {
    if (pixbuf) g_object_unref(pixbuf);
  }
}

std::string GtkScreen::PangoFontName(const std::u16string& fontName, int pointSize) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, FamilyOf(fontName).c_str());
  pango_font_description_set_size(description, std::max(pointSize, 1) * PANGO_SCALE);
  gchar* text = pango_font_description_to_string(description);
  std::string name = text;
  g_free(text);
  pango_font_description_free(description);
  return name;
}

DialogBaseUnits GtkScreen::BaseUnits(const std::u16string& fontName, int pointSize) {
  PangoContext* context = gdk_pango_context_get_for_display(display_);
  PangoFontDescription* font = pango_font_description_from_string(PangoFontName(fontName, pointSize).c_str());

  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);

  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  const int fontHeight =
      PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);

  g_object_unref(layout);
  pango_font_description_free(font);
  g_object_unref(context);
  return DialogBaseUnits{std::max(1, (width + 26) / 52), std::max(1, fontHeight)};
}

GtkWidget* GtkScreen::MakeControl(HWND control, ControlView& view) {
  const std::string text = Utf8(control->text);
  GtkWidget* widget;
  if (control->className == WC_EDIT) {
    widget = gtk_entry_new();
    GtkEntry* entry = GTK_ENTRY(widget);
    gtk_entry_set_text(entry, text.c_str());
    gtk_entry_set_has_frame(entry, (control->style & WS_BORDER) != 0);
    // The template gives the width; no minimum of the entry's own may widen it.
    gtk_entry_set_width_chars(entry, 1);
    const bool readOnly = (control->style & ES_READONLY) != 0;
    gtk_editable_set_editable(GTK_EDITABLE(widget), !readOnly);
    gtk_widget_set_can_focus(widget, TRUE);
    // A box that only shows what the program reports is its status.
    SetAccessibleName(widget, readOnly ? "Status" : text);
  } else if (control->className == WC_BUTTON) {
    widget = IsCheckBox(control) ? gtk_check_button_new_with_label(text.c_str()) : gtk_button_new_with_label(text.c_str());
    if (IsCheckBox(control)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), control->check == BST_CHECKED);
    g_signal_connect(widget, "clicked", G_CALLBACK(&GtkScreen::OnControlClicked), &view);
    SetAccessibleName(widget, text);
  } else {
    widget = gtk_label_new(text.c_str());
    SetAccessibleName(widget, text);
  }
  gtk_widget_set_sensitive(widget, (control->style & WS_DISABLED) == 0);
  return widget;
}

bool GtkScreen::CreateView(HWND dialog) {
  if (!IsWindow(dialog) || dialog->view) return false;
  auto* view = new DialogView;
  view->screen = this;
  view->window = dialog;

  view->gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(view->gtkWindow);
  const std::string title = Utf8(dialog->text);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, std::max<LONG>(1, dialog->rect.right - dialog->rect.left),
                              std::max<LONG>(1, dialog->rect.bottom - dialog->rect.top));
  if (HWND owner = dialog->owner; IsWindow(owner) && owner->view && !owner->parent) {
    gtk_window_set_transient_for(window, GTK_WINDOW(static_cast<DialogView*>(owner->view)->gtkWindow));
  }

  // The title bar: the dialog's text and, where its style asks, the OK button.
  // The handheld's dialogs have no close button and no window menu.
  view->headerBar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(view->headerBar), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(view->headerBar), FALSE);
  gtk_window_set_titlebar(window, view->headerBar);
  gtk_widget_show(view->headerBar);

  static unsigned dialogsMade = 0;
  const std::string name = "tarvik-dialog-" + std::to_string(++dialogsMade);
  view->fixed = gtk_fixed_new();
  gtk_widget_set_name(view->fixed, name.c_str());
  gtk_container_add(GTK_CONTAINER(window), view->fixed);
  gtk_widget_show(view->fixed);

  gtk_widget_set_name(view->gtkWindow, (name + "-window").c_str());
  view->style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(view->style, DialogCss(name, FamilyOf(dialog->fontName), dialog->pointSize).c_str(),
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_display_get_default_screen(display_), GTK_STYLE_PROVIDER(view->style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  GList* focusChain = nullptr;
  for (const auto& child : dialog->children) {
    HWND control = child.get();
    auto* controlView = new ControlView;
    controlView->screen = this;
    controlView->window = control;
    controlView->widget = MakeControl(control, *controlView);
    control->view = controlView;
    view->controls.push_back(controlView);

    const RECT& rect = control->rect;
    gtk_fixed_put(GTK_FIXED(view->fixed), controlView->widget, rect.left, rect.top);
    gtk_widget_set_size_request(controlView->widget, rect.right - rect.left, rect.bottom - rect.top);
    // Only the controls shown in the template are ever shown.
    if (control->visible) gtk_widget_show(controlView->widget);
    focusChain = g_list_append(focusChain, controlView->widget);
  }
  // Tab goes through the controls in template order.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(view->fixed), focusChain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(focusChain);

  if (dialog->exStyle & WS_EX_CAPTIONOKBTN) AddOkButton(*view);

  g_signal_connect(view->gtkWindow, "key-press-event", G_CALLBACK(&GtkScreen::OnKeyPress), view);
  g_signal_connect(view->gtkWindow, "delete-event", G_CALLBACK(&GtkScreen::OnDelete), view);
  g_signal_connect(view->gtkWindow, "size-allocate", G_CALLBACK(&GtkScreen::OnSizeAllocate), view);

  dialog->view = view;
  dialogs_.push_back(view);
  return true;
}

void GtkScreen::AddOkButton(DialogView& view) {
  if (view.okButton) return;
  view.okButton = gtk_button_new_with_label("OK");
  gtk_style_context_add_class(gtk_widget_get_style_context(view.okButton), GTK_STYLE_CLASS_SUGGESTED_ACTION);
  gtk_widget_set_can_default(view.okButton, FALSE);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(view.headerBar), view.okButton);
  g_signal_connect(view.okButton, "clicked", G_CALLBACK(&GtkScreen::OnOkClicked), &view);
  gtk_widget_show(view.okButton);
}

void GtkScreen::DropView(HWND window) {
  if (!window || !window->view) return;
  if (window->parent) {
    auto* control = static_cast<ControlView*>(window->view);
    if (auto* dialog = static_cast<DialogView*>(window->parent->view)) std::erase(dialog->controls, control);
    gtk_widget_destroy(control->widget);
    window->view = nullptr;
    delete control;
    return;
  }

  auto* view = static_cast<DialogView*>(window->view);
  std::erase(dialogs_, view);
  // Input that waited for a handler of this dialog goes with it.
  GdkWindow* gdkWindow = gtk_widget_get_window(view->gtkWindow);
  std::erase_if(heldInput_, [gdkWindow](GdkEvent* event) {
    const bool ours = gdkWindow && event->any.window && gdk_window_get_effective_toplevel(event->any.window) == gdkWindow;
    if (ours) gdk_event_free(event);
    return ours;
  });
  gtk_widget_destroy(view->gtkWindow);
  gtk_style_context_remove_provider_for_screen(gdk_display_get_default_screen(display_), GTK_STYLE_PROVIDER(view->style));
  g_object_unref(view->style);
  for (ControlView* control : view->controls) {
    control->window->view = nullptr;
    delete control;
  }
  window->view = nullptr;
  delete view;
}

void GtkScreen::DestroyView(HWND window) { DropView(window); }

RECT GtkScreen::WorkArea() {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display_);
  if (!monitor && gdk_display_get_n_monitors(display_) > 0) monitor = gdk_display_get_monitor(display_, 0);
  if (!monitor) return RECT{0, 0, 640, 480};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

bool GtkScreen::MakeFullScreen(HWND dialog) {
  if (!IsWindow(dialog) || !dialog->view || dialog->parent) return false;
  auto* view = static_cast<DialogView*>(dialog->view);
  const RECT area = WorkArea();
  dialog->rect = area;
  GtkWindow* window = GTK_WINDOW(view->gtkWindow);
  // Maximising needs a window manager; without one the window is placed and
  // sized to the work area, its own title bar and frame included, once GTK
  // has told how large they are.
  view->fillWorkArea = true;
  view->workArea = area;
  gtk_window_move(window, area.left, area.top);
  gtk_window_resize(window, area.right - area.left, area.bottom - area.top);
  gtk_window_maximize(window);
  AddOkButton(*view);
  return true;
}

void GtkScreen::OnSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* view = static_cast<DialogView*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  if (!view->fillWorkArea || gtk_window_is_maximized(window)) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // What GTK draws around the size that a resize asks for.
  const int frameWidth = allocation->width - width;
  const int frameHeight = allocation->height - height;
  const int wantedWidth = view->workArea.right - view->workArea.left - frameWidth;
  const int wantedHeight = view->workArea.bottom - view->workArea.top - frameHeight;
  if (wantedWidth > 0 && wantedHeight > 0 && (wantedWidth != width || wantedHeight != height)) {
    gtk_window_resize(window, wantedWidth, wantedHeight);
  }
}

void GtkScreen::WindowMoved(HWND window) {
  if (!IsWindow(window) || !window->view) return;
  const RECT& rect = window->rect;
  if (window->parent) {
    auto* control = static_cast<ControlView*>(window->view);
    if (auto* dialog = static_cast<DialogView*>(window->parent->view)) {
      gtk_fixed_move(GTK_FIXED(dialog->fixed), control->widget, rect.left, rect.top);
    }
    gtk_widget_set_size_request(control->widget, rect.right - rect.left, rect.bottom - rect.top);
    return;
  }
  GtkWindow* gtkWindow = GTK_WINDOW(static_cast<DialogView*>(window->view)->gtkWindow);
  gtk_window_move(gtkWindow, rect.left, rect.top);
  gtk_window_resize(gtkWindow, std::max<LONG>(1, rect.right - rect.left), std::max<LONG>(1, rect.bottom - rect.top));
}

void GtkScreen::SetFocus(HWND control) {
  if (!IsWindow(control) || !control->view || !control->parent) return;
  gtk_widget_grab_focus(static_cast<ControlView*>(control->view)->widget);
}

void GtkScreen::SetForeground(HWND window) {
  if (!IsWindow(window) || !window->view) return;
  while (window->parent) window = window->parent;
  // A dialog that is not shown yet comes to the front when RunModal shows it.
  GtkWidget* gtkWindow = static_cast<DialogView*>(window->view)->gtkWindow;
  if (gtk_widget_get_visible(gtkWindow)) gtk_window_present(GTK_WINDOW(gtkWindow));
}

void GtkScreen::RunModal(HWND dialog) {
  if (!IsWindow(dialog) || !dialog->view || dialog->parent) return;
  auto* view = static_cast<DialogView*>(dialog->view);
  gtk_widget_show(view->gtkWindow);
  gtk_window_present(GTK_WINDOW(view->gtkWindow));
  while (IsWindow(dialog) && !dialog->modalEnded) g_main_context_iteration(nullptr, TRUE);
}

void GtkScreen::EndModal(HWND) { g_main_context_wakeup(nullptr); }

void GtkScreen::TextChanged(HWND window) {
  if (!IsWindow(window) || !window->view) return;
  const std::string text = Utf8(window->text);
  if (window->parent) {
    GtkWidget* widget = static_cast<ControlView*>(window->view)->widget;
    if (GTK_IS_ENTRY(widget)) {
      gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
    } else if (GTK_IS_BUTTON(widget)) {
      gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
    } else if (GTK_IS_LABEL(widget)) {
      gtk_label_set_text(GTK_LABEL(widget), text.c_str());
    }
  } else {
    auto* view = static_cast<DialogView*>(window->view);
    gtk_window_set_title(GTK_WINDOW(view->gtkWindow), text.c_str());
    gtk_header_bar_set_title(GTK_HEADER_BAR(view->headerBar), text.c_str());
  }
  DrawPendingChanges();
}

void GtkScreen::ApplyCheck(ControlView& view, int check) {
  if (!GTK_IS_TOGGLE_BUTTON(view.widget)) return;
  view.settingCheck = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(view.widget), check == BST_CHECKED);
  view.settingCheck = false;
}

void GtkScreen::CheckChanged(HWND window) {
  if (!IsWindow(window) || !window->view || !window->parent) return;
  ApplyCheck(*static_cast<ControlView*>(window->view), window->check);
}

GdkPixbuf* GtkScreen::PixbufOf(const IconImage& image) {
  const unsigned char* key = image.png.data();
  if (auto found = pixbufs_.find(key); found != pixbufs_.end()) return found->second;
  GdkPixbuf* pixbuf = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, image.png.data(), image.png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  pixbufs_[key] = pixbuf;
  return pixbuf;
}

void GtkScreen::IconChanged(HWND window) {
  if (!IsWindow(window) || !window->view || window->parent) return;
  auto* view = static_cast<DialogView*>(window->view);
  GList* icons = nullptr;
  for (HICON icon : {window->bigIcon, window->smallIcon}) {
    if (!icon) continue;
    for (const IconImage& image : icon->images) {
      GdkPixbuf* pixbuf = PixbufOf(image);
      if (pixbuf && !g_list_find(icons, pixbuf)) icons = g_list_append(icons, pixbuf);
    }
  }
  gtk_window_set_icon_list(GTK_WINDOW(view->gtkWindow), icons);
  g_list_free(icons);
}

int GtkScreen::ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
  while (IsWindow(owner) && owner->parent) owner = owner->parent;
  GtkWindow* parent = IsWindow(owner) && owner->view ? GTK_WINDOW(static_cast<DialogView*>(owner->view)->gtkWindow) : nullptr;

  const std::string message = Utf8(text);
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | (parent ? GTK_DIALOG_DESTROY_WITH_PARENT : 0)),
      MessageTypeOf(type), GTK_BUTTONS_OK, "%s", message.c_str());
  const std::string title = Utf8(caption);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // GTK 3 message boxes draw no icon of their own; the handheld's always show the one asked for.
  if (const char* iconName = IconNameOf(type)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* icon = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
    gtk_widget_show(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Setting the image makes the box a plain one; it is still a warning to assistive technology.
    g_object_set(box, "message-type", MessageTypeOf(type), nullptr);
  }

  // The box takes input as usual, even while a handler of its owner runs.
  ++messageBoxesOpen_;
  // Presenting a window that is not shown yet only shows it; shown first, it also takes the focus.
  gtk_widget_show(box);
  gtk_window_present(GTK_WINDOW(box));
  gtk_dialog_run(GTK_DIALOG(box));
  --messageBoxesOpen_;
  gtk_widget_destroy(box);
  return IDOK;
}

GtkWidget* GtkScreen::WidgetOf(HWND window) const {
  if (!IsWindow(window) || !window->view) return nullptr;
  if (window->parent) return static_cast<ControlView*>(window->view)->widget;
  return static_cast<DialogView*>(window->view)->gtkWindow;
}

GtkHeaderBar* GtkScreen::HeaderBarOf(HWND dialog) const {
  if (!IsWindow(dialog) || !dialog->view || dialog->parent) return nullptr;
  return GTK_HEADER_BAR(static_cast<DialogView*>(dialog->view)->headerBar);
}

GtkWidget* GtkScreen::OkButtonOf(HWND dialog) const {
  if (!IsWindow(dialog) || !dialog->view || dialog->parent) return nullptr;
  return static_cast<DialogView*>(dialog->view)->okButton;
}

GtkFixed* GtkScreen::ClientAreaOf(HWND dialog) const {
  if (!IsWindow(dialog) || !dialog->view || dialog->parent) return nullptr;
  return GTK_FIXED(static_cast<DialogView*>(dialog->view)->fixed);
}

// User actions

template <typename Action>
void GtkScreen::RunUserAction(HWND dialog, Action action) {
  // Once a dialog has ended, what the user still does to it is lost with it.
  if (!IsWindow(dialog) || dialog->modalEnded) return;
  ++handlersRunning_;
  action();
  --handlersRunning_;
  if (handlersRunning_ == 0) ScheduleReplay();
}

void GtkScreen::ScheduleReplay() {
  if (replaySource_ || heldInput_.empty()) return;
  // The input is replayed from the main loop, not from inside the signal of
  // the action that has just ended, so that GTK sees each event on its own.
  replaySource_ = g_idle_add_full(G_PRIORITY_HIGH, &GtkScreen::OnReplay, this, nullptr);
}

gboolean GtkScreen::OnReplay(gpointer data) {
  auto* screen = static_cast<GtkScreen*>(data);
  screen->replaySource_ = 0;
  // A drawing pause inside a handler may get here; the handler's end replays.
  while (screen->handlersRunning_ == 0 && !screen->heldInput_.empty()) {
    GdkEvent* event = screen->heldInput_.front();
    screen->heldInput_.pop_front();
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  return G_SOURCE_REMOVE;
}

bool GtkScreen::IsDialogWindow(GdkWindow* window) const {
  if (!window) return false;
  GdkWindow* topLevel = gdk_window_get_effective_toplevel(window);
  return std::any_of(dialogs_.begin(), dialogs_.end(),
                     [topLevel](const DialogView* view) { return gtk_widget_get_window(view->gtkWindow) == topLevel; });
}

void GtkScreen::HandleEvent(GdkEvent* event) {
  // While a handler runs, the user's input to its dialog waits, in order,
  // behind any that is waiting already. A message box is modal and takes
  // its own input; GTK keeps the dialog from taking any meanwhile.
  const bool waiting = handlersRunning_ > 0 || !heldInput_.empty();
  if (waiting && messageBoxesOpen_ == 0 && IsUserInput(event) && IsDialogWindow(event->any.window)) {
    heldInput_.push_back(gdk_event_copy(event));
    if (handlersRunning_ == 0) ScheduleReplay();
    return;
  }
  gtk_main_do_event(event);
}

void GtkScreen::DrawPendingChanges() {
  if (handlersRunning_ == 0 || drawing_) return;
  const gint64 now = g_get_monotonic_time();
  if (lastDraw_ != 0 && now - lastDraw_ < kDrawInterval) return;
  drawing_ = true;
  ++drawPauses_;
  for (int i = 0; i < kMaxIterationsPerDraw && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  gdk_display_flush(display_);
  lastDraw_ = g_get_monotonic_time();
  drawing_ = false;
}

void GtkScreen::OnEvent(GdkEvent* event, gpointer screen) { static_cast<GtkScreen*>(screen)->HandleEvent(event); }

void GtkScreen::OnControlClicked(GtkButton*, gpointer data) {
  auto* view = static_cast<ControlView*>(data);
  if (view->settingCheck) return;
  GtkScreen* screen = view->screen;
  HWND control = view->window;
  screen->RunUserAction(control->parent, [control] { ClickButton(control); });
  // The widget shows the object's check, whatever the click came to.
  if (IsWindow(control) && control->view == view) screen->ApplyCheck(*view, control->check);
}

void GtkScreen::OnOkClicked(GtkButton*, gpointer data) {
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  view->screen->RunUserAction(dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDOK, 0); });
}

gboolean GtkScreen::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  constexpr guint kModifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  if (event->keyval != GDK_KEY_Escape || (event->state & kModifiers) != 0) return FALSE;
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  view->screen->RunUserAction(dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); });
  return TRUE;
}

gboolean GtkScreen::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window manager's close is the Cancel command; the window stays
  // until the dialog ends.
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  view->screen->RunUserAction(dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); });
  return TRUE;
}

}  // namespace tarvik
