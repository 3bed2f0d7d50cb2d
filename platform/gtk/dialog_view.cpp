#include "platform/gtk/dialog_view.h"

#include <algorithm>
#include <string>

#include "platform/gtk/dialog_style.h"
#include "platform/gtk/input_gate.h"
#include "platform/text/text_encoding.h"

namespace tarvik {

namespace {

bool IsCheckBox(HWND window) {
  const DWORD kind = window->style & BS_TYPEMASK;
  return window->className == WC_BUTTON && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX);
}

void SetAccessibleName(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name.c_str());
}

// The view of the dialog that shows `window`, a dialog or one of its
// controls; null when `window` has no view.
DialogView* DialogViewShowing(HWND window) {
  if (!ControlViewOf(window) && !DialogViewOf(window)) return nullptr;
  while (window->parent) window = window->parent;
  return DialogViewOf(window);
}

void ApplyCheck(ControlView& view, int check) {
  if (!GTK_IS_TOGGLE_BUTTON(view.widget)) return;
  view.settingCheck = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(view.widget), check == BST_CHECKED);
  view.settingCheck = false;
}

// User actions

void OnControlClicked(GtkButton*, gpointer data) {
  auto* view = static_cast<ControlView*>(data);
  if (view->settingCheck) return;
  HWND control = view->window;
  view->gate->RunUserAction(control->parent, [control] { ClickButton(control); });
  // The widget shows the object's check, whatever the click came to.
  if (ControlViewOf(control) == view) ApplyCheck(*view, control->check);
}

void OnOkClicked(GtkButton*, gpointer data) {
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  view->gate->RunUserAction(dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDOK, 0); });
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  constexpr guint kModifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  if (event->keyval != GDK_KEY_Escape || (event->state & kModifiers) != 0) return FALSE;
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  view->gate->RunUserAction(dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); });
  return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window manager's close is the Cancel command; the window stays
  // until the dialog ends.
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  view->gate->RunUserAction(dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); });
  return TRUE;
}

void OnSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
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

// Building

GtkWidget* MakeControl(HWND control, ControlView& view) {
  const std::string text = ToUtf8(control->text);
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
    g_signal_connect(widget, "clicked", G_CALLBACK(&OnControlClicked), &view);
    SetAccessibleName(widget, text);
  } else {
    widget = gtk_label_new(text.c_str());
    SetAccessibleName(widget, text);
  }
  gtk_widget_set_sensitive(widget, (control->style & WS_DISABLED) == 0);
  return widget;
}

void AddOkButton(DialogView& view) {
  if (view.okButton) return;
  view.okButton = gtk_button_new_with_label("OK");
  gtk_style_context_add_class(gtk_widget_get_style_context(view.okButton), GTK_STYLE_CLASS_SUGGESTED_ACTION);
  gtk_widget_set_can_default(view.okButton, FALSE);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(view.headerBar), view.okButton);
  g_signal_connect(view.okButton, "clicked", G_CALLBACK(&OnOkClicked), &view);
  gtk_widget_show(view.okButton);
}

// Puts a view of each of the dialog's controls at its template position.
void AddControls(DialogView& view, HWND dialog) {
  GList* focusChain = nullptr;
  for (const auto& child : dialog->children) {
    HWND control = child.get();
    auto* controlView = new ControlView;
    controlView->gate = view.gate;
    controlView->window = control;
    controlView->widget = MakeControl(control, *controlView);
    control->view = controlView;
    view.controls.push_back(controlView);

    const RECT& rect = control->rect;
    gtk_fixed_put(GTK_FIXED(view.fixed), controlView->widget, rect.left, rect.top);
    gtk_widget_set_size_request(controlView->widget, rect.right - rect.left, rect.bottom - rect.top);
    // Only the controls shown in the template are ever shown.
    if (control->visible) gtk_widget_show(controlView->widget);
    focusChain = g_list_append(focusChain, controlView->widget);
  }
  // Tab goes through the controls in template order.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(view.fixed), focusChain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(focusChain);
}

}  // namespace

DialogView* DialogViewOf(HWND window) {
  if (!IsWindow(window) || window->parent) return nullptr;
  return static_cast<DialogView*>(window->view);
}

ControlView* ControlViewOf(HWND window) {
  if (!IsWindow(window) || !window->parent) return nullptr;
  return static_cast<ControlView*>(window->view);
}

DialogViews::DialogViews(GdkDisplay* display, InputGate& gate) : display_(display), gate_(gate) {}

DialogViews::~DialogViews() {
  while (!dialogs_.empty()) DestroyDialogView(dialogs_.back());
  for (auto& [data, pixbuf] : pixbufs_) {
    if (pixbuf) g_object_unref(pixbuf);
  }
}

bool DialogViews::CreateView(HWND dialog) {
  if (!IsWindow(dialog) || dialog->view) return false;
  auto* view = new DialogView;
  view->gate = &gate_;
  view->window = dialog;

  view->gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(view->gtkWindow);
  const std::string title = ToUtf8(dialog->text);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, std::max<LONG>(1, dialog->rect.right - dialog->rect.left),
                              std::max<LONG>(1, dialog->rect.bottom - dialog->rect.top));
  if (DialogView* owner = DialogViewOf(dialog->owner)) {
    gtk_window_set_transient_for(window, GTK_WINDOW(owner->gtkWindow));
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
  view->style = AddDialogStyle(display_, name, dialog->fontName, dialog->pointSize);

  AddControls(*view, dialog);

  if (dialog->exStyle & WS_EX_CAPTIONOKBTN) AddOkButton(*view);

  g_signal_connect(view->gtkWindow, "key-press-event", G_CALLBACK(&OnKeyPress), view);
  g_signal_connect(view->gtkWindow, "delete-event", G_CALLBACK(&OnDelete), view);
  g_signal_connect(view->gtkWindow, "size-allocate", G_CALLBACK(&OnSizeAllocate), view);

  dialog->view = view;
  dialogs_.push_back(view);
  return true;
}

void DialogViews::DestroyView(HWND window) {
  if (ControlView* control = ControlViewOf(window)) {
    std::erase_if(pending_, [window](const auto& entry) { return entry.first == window; });
    if (DialogView* dialog = DialogViewOf(window->parent)) std::erase(dialog->controls, control);
    gtk_widget_destroy(control->widget);
    window->view = nullptr;
    delete control;
  } else if (DialogView* view = DialogViewOf(window)) {
    DestroyDialogView(view);
  }
}

void DialogViews::DestroyDialogView(DialogView* view) {
  std::erase(dialogs_, view);
  std::erase_if(pending_, [view](const auto& entry) {
    return entry.first == view->window ||
           std::any_of(view->controls.begin(), view->controls.end(),
                       [&entry](const ControlView* control) { return control->window == entry.first; });
  });
  // Input that waited for a handler of this dialog goes with it.
  gate_.DropInputFor(gtk_widget_get_window(view->gtkWindow));
  gtk_widget_destroy(view->gtkWindow);
  RemoveDialogStyle(display_, view->style);
  for (ControlView* control : view->controls) {
    control->window->view = nullptr;
    delete control;
  }
  view->window->view = nullptr;
  delete view;
}

bool DialogViews::MakeFullScreen(HWND dialog, const RECT& area) {
  DialogView* view = DialogViewOf(dialog);
  if (!view) return false;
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

void DialogViews::WindowMoved(HWND window) {
  if (ControlView* control = ControlViewOf(window)) {
    const RECT& rect = window->rect;
    if (DialogView* dialog = DialogViewOf(window->parent)) {
      gtk_fixed_move(GTK_FIXED(dialog->fixed), control->widget, rect.left, rect.top);
    }
    gtk_widget_set_size_request(control->widget, rect.right - rect.left, rect.bottom - rect.top);
  } else if (DialogView* view = DialogViewOf(window)) {
    const RECT& rect = window->rect;
    GtkWindow* gtkWindow = GTK_WINDOW(view->gtkWindow);
    gtk_window_move(gtkWindow, rect.left, rect.top);
    gtk_window_resize(gtkWindow, std::max<LONG>(1, rect.right - rect.left), std::max<LONG>(1, rect.bottom - rect.top));
  }
}

void DialogViews::SetFocus(HWND control) {
  if (ControlView* view = ControlViewOf(control)) gtk_widget_grab_focus(view->widget);
}

void DialogViews::SetForeground(HWND window) {
  DialogView* view = DialogViewShowing(window);
  // A dialog that is not shown yet comes to the front when it is shown.
  if (view && gtk_widget_get_visible(view->gtkWindow)) gtk_window_present(GTK_WINDOW(view->gtkWindow));
}

bool DialogViews::Show(HWND dialog) {
  DialogView* view = DialogViewOf(dialog);
  if (!view) return false;
  gtk_widget_show(view->gtkWindow);
  gtk_window_present(GTK_WINDOW(view->gtkWindow));
  return true;
}

bool DialogViews::TextChanged(HWND window) {
  if (ControlView* control = ControlViewOf(window)) {
    const std::string text = ToUtf8(window->text);
    GtkWidget* widget = control->widget;
    if (GTK_IS_ENTRY(widget)) {
      gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
    } else if (GTK_IS_BUTTON(widget)) {
      gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
    } else if (GTK_IS_LABEL(widget)) {
      gtk_label_set_text(GTK_LABEL(widget), text.c_str());
    }
    return true;
  }
  if (DialogView* view = DialogViewOf(window)) {
    const std::string text = ToUtf8(window->text);
    gtk_window_set_title(GTK_WINDOW(view->gtkWindow), text.c_str());
    gtk_header_bar_set_title(GTK_HEADER_BAR(view->headerBar), text.c_str());
    return true;
  }
  return false;
}

void DialogViews::CheckChanged(HWND window) {
  if (ControlView* view = ControlViewOf(window)) ApplyCheck(*view, window->check);
}

GdkPixbuf* DialogViews::PixbufOf(const IconImage& image) {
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

void DialogViews::IconChanged(HWND window) {
  DialogView* view = DialogViewOf(window);
  if (!view) return;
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

bool DialogViews::DeferChange(HWND window, Change change) {
  if (!ControlViewOf(window) && !DialogViewOf(window)) return false;
  for (auto& [waiting, changes] : pending_) {
    if (waiting == window) {
      changes |= change;
      return true;
    }
  }
  pending_.emplace_back(window, change);
  return true;
}

void DialogViews::ApplyPendingChanges() {
  // Applying may run GTK's own handlers; what they change waits for the next round.
  std::vector<std::pair<HWND, unsigned>> changes;
  changes.swap(pending_);
  for (const auto& [window, what] : changes) {
    if (!IsWindow(window)) continue;
    if (what & kText) TextChanged(window);
    if (what & kCheck) CheckChanged(window);
    if (what & kIcon) IconChanged(window);
  }
}

bool DialogViews::IsDialogWindow(GdkWindow* window) const {
  if (!window) return false;
  GdkWindow* topLevel = gdk_window_get_effective_toplevel(window);
  return std::any_of(dialogs_.begin(), dialogs_.end(),
                     [topLevel](const DialogView* view) { return gtk_widget_get_window(view->gtkWindow) == topLevel; });
}

}  // namespace tarvik
