#include "platform/gtk/dialog_view.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/gtk/dialog_style.h"
#include "platform/gtk/header_menu.h"
#include "platform/gtk/input_gate.h"
#include "platform/gtk/widget_search.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/resources.h"

// A dialog's window, whose accessible object also tells when the dialog is
// busy: GTK's own has no way to carry that state.
struct TarvikDialogWindow {
  GtkWindow parent;
};
struct TarvikDialogWindowClass {
  GtkWindowClass parentClass;
};
struct TarvikDialogAccessible {
  GtkWindowAccessible parent;
  gboolean busy;
};
struct TarvikDialogAccessibleClass {
  GtkWindowAccessibleClass parentClass;
};

G_DEFINE_TYPE(TarvikDialogAccessible, tarvik_dialog_accessible, GTK_TYPE_WINDOW_ACCESSIBLE)
G_DEFINE_TYPE(TarvikDialogWindow, tarvik_dialog_window, GTK_TYPE_WINDOW)

static AtkStateSet* tarvik_dialog_accessible_ref_state_set(AtkObject* accessible) {
  AtkStateSet* states = ATK_OBJECT_CLASS(tarvik_dialog_accessible_parent_class)->ref_state_set(accessible);
  if (reinterpret_cast<TarvikDialogAccessible*>(accessible)->busy) atk_state_set_add_state(states, ATK_STATE_BUSY);
  return states;
}

static void tarvik_dialog_accessible_class_init(TarvikDialogAccessibleClass* type) {
  ATK_OBJECT_CLASS(type)->ref_state_set = &tarvik_dialog_accessible_ref_state_set;
}

static void tarvik_dialog_accessible_init(TarvikDialogAccessible* accessible) { accessible->busy = FALSE; }

static void tarvik_dialog_window_class_init(TarvikDialogWindowClass* type) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(type), tarvik_dialog_accessible_get_type());
}

static void tarvik_dialog_window_init(TarvikDialogWindow*) {}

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

// The busy state of a dialog's window, for assistive technology.
void SetBusy(HWND dialog, bool busy) {
  DialogView* view = DialogViewOf(dialog);
  if (!view) return;
  AtkObject* accessible = gtk_widget_get_accessible(view->gtkWindow);
  auto* dialogAccessible =
      G_TYPE_CHECK_INSTANCE_CAST(accessible, tarvik_dialog_accessible_get_type(), TarvikDialogAccessible);
  if (dialogAccessible->busy == busy) return;
  dialogAccessible->busy = busy;
  atk_object_notify_state_change(accessible, ATK_STATE_BUSY, busy);
}

// Runs a user action on a dialog through the gate; the dialog is busy meanwhile.
void RunOnDialog(InputGate& gate, HWND dialog, const std::function<void()>& action) {
  gate.RunUserAction(dialog, [dialog, &action] {
    SetBusy(dialog, true);
    action();
    SetBusy(dialog, false);
  });
  // A run of Connect has just ended, or some other action that may have written the files.
  if (DialogView* view = DialogViewOf(dialog)) RefreshHeaderMenu(GTK_WINDOW(view->gtkWindow));
}

// User actions

void ClickNow(InputGate& gate, HWND control) {
  RunOnDialog(gate, control->parent, [control] { ClickButton(control); });
  // The widget shows the object's check, whatever the click came to.
  if (ControlView* view = ControlViewOf(control)) ApplyCheck(*view, control->check);
}

void OnControlClicked(GtkButton*, gpointer data) {
  auto* view = static_cast<ControlView*>(data);
  if (view->settingCheck) return;
  HWND control = view->window;
  InputGate& gate = *view->gate;
  if (gate.DispatchingInput() && !gate.HandlerRunning()) {
    ClickNow(gate, control);
    return;
  }
  // A click that comes from elsewhere, such as an accessibility action, is
  // taken from the main loop in its turn, so that the caller gets its answer
  // at once and a handler never starts inside another.
  ApplyCheck(*view, control->check);
  DialogView* dialog = DialogViewOf(control->parent);
  if (!dialog) return;
  InputGate* gatePointer = &gate;
  gate.PostAction(gtk_widget_get_window(dialog->gtkWindow), [gatePointer, control] {
    if (ControlViewOf(control)) ClickNow(*gatePointer, control);
  });
}

// The next or previous of the dialog's shown controls that take the focus,
// in template order, from the one that has it; wraps around at either end.
GtkWidget* NextFocus(const DialogView& view, bool backwards) {
  std::vector<GtkWidget*> order;
  for (const auto& control : view.controls) {
    GtkWidget* widget = control->widget;
    if (!control->detached && gtk_widget_get_visible(widget) && gtk_widget_is_sensitive(widget) &&
        gtk_widget_get_can_focus(widget)) {
      order.push_back(widget);
    }
  }
  if (order.empty()) return nullptr;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(view.gtkWindow));
  const auto at = std::find(order.begin(), order.end(), focus);
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(order.size());
  if (at == order.end()) return backwards ? order.back() : order.front();
  const std::ptrdiff_t index = at - order.begin();
  return order[static_cast<std::size_t>((index + (backwards ? count - 1 : 1)) % count)];
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  constexpr guint kModifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  // Tab goes through the dialog's own controls only, never into the header bar.
  if ((event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab) &&
      (event->state & (kModifiers & ~GDK_SHIFT_MASK)) == 0) {
    const bool backwards = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
    if (GtkWidget* next = NextFocus(*view, backwards)) gtk_widget_grab_focus(next);
    return TRUE;
  }
  if (event->keyval != GDK_KEY_Escape || (event->state & kModifiers) != 0) return FALSE;
  RunOnDialog(*view->gate, dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); });
  return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // The header bar's close button, and the window manager's, stand for the
  // handheld's title-bar OK: the dialog takes its data and ends with IDOK.
  // The window stays until the dialog ends.
  auto* view = static_cast<DialogView*>(data);
  HWND dialog = view->window;
  // During a run, a close from inside GTK (an accessibility action on the
  // close button) ends the run; it never starts a handler inside another.
  if (view->gate->CloseIfHandlerRunning()) return TRUE;
  RunOnDialog(*view->gate, dialog, [dialog] { SendMessage(dialog, WM_COMMAND, IDOK, 0); });
  return TRUE;
}

// Building

// A box that only shows what the program reports shows the end of a text too
// long for it, where a count stands, not its beginning.
void ShowEndOfReport(GtkWidget* entry) {
  if (!gtk_editable_get_editable(GTK_EDITABLE(entry))) gtk_editable_set_position(GTK_EDITABLE(entry), -1);
}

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
    ShowEndOfReport(widget);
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

// The height that GTK needs for a widget, in the dialog's style.
int NaturalHeight(GtkWidget* widget, int width) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height_for_width(widget, width, &minimum, &natural);
  return std::max(minimum, natural);
}

// How much the dialog's font and layout must shrink for its window to fit
// the work area: 1 where it fits as it is.
double FitScale(double width, double height, const RECT& area) {
  const double areaWidth = area.right - area.left;
  const double areaHeight = area.bottom - area.top;
  if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0) return 1.0;
  return std::min({1.0, areaWidth / width, areaHeight / height});
}

void ScaleRect(RECT& rect, double scale) {
  const auto scaled = [scale](LONG value) { return static_cast<LONG>(value * scale); };
  rect = RECT{scaled(rect.left), scaled(rect.top), scaled(rect.right), scaled(rect.bottom)};
}

// Makes a view of each of the dialog's controls; the shown ones go into the
// client area, to be placed by LayOut.
void AddControls(DialogView& view, HWND dialog) {
  for (const auto& child : dialog->children) {
    HWND control = child.get();
    ControlView* controlView = view.controls.emplace_back(std::make_unique<ControlView>()).get();
    controlView->gate = view.gate;
    controlView->window = control;
    controlView->widget = MakeControl(control, *controlView);
    control->view = controlView;

    if (!control->visible) {
      // Only the controls shown in the template are ever shown.
      controlView->detached = true;
      controlView->detachedWidget.reset(GTK_WIDGET(g_object_ref_sink(controlView->widget)));
      continue;
    }
    gtk_fixed_put(GTK_FIXED(view.fixed), controlView->widget, 0, 0);
    // A widget that is not shown asks for no size.
    gtk_widget_show(controlView->widget);
  }
}

// The least room kept between a control that grows and the one below it.
constexpr LONG kGrowthGap = 4;
// Room beyond a text's own width: the caret stands one pixel past its end,
// and the font's hinting may differ by a pixel from the measure.
constexpr int kTextSlack = 2;

// The widest of `texts` in the pixels of `font`, laid out in the widget's
// own context so that the screen's resolution and font options count.
int WidestTextWidth(GtkWidget* widget, const PangoFontDescription* font, std::span<const LPCWSTR> texts) {
  int widest = 0;
  for (LPCWSTR text : texts) {
    g_autoptr(PangoLayout) layout = gtk_widget_create_pango_layout(widget, ToUtf8(text).c_str());
    pango_layout_set_font_description(layout, font);
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    widest = std::max(widest, width);
  }
  return widest;
}

// What a widget draws around its text: its margin, border and padding.
int HorizontalFrame(GtkWidget* widget) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  const GtkStateFlags state = gtk_style_context_get_state(context);
  GtkBorder margin{};
  GtkBorder border{};
  GtkBorder padding{};
  gtk_style_context_get_margin(context, state, &margin);
  gtk_style_context_get_border(context, state, &border);
  gtk_style_context_get_padding(context, state, &padding);
  return margin.left + margin.right + border.left + border.right + padding.left + padding.right;
}

// How the client area widens so that a control shows its texts whole: the
// span of that control's template rectangle stretches, and what lies left
// and right of it keeps its place and its margin.
struct Stretch {
  LONG left = 0;
  LONG right = 0;
  LONG extra = 0;

  LONG Map(LONG x) const {
    if (extra <= 0 || x <= left) return x;
    if (x >= right) return x + extra;
    return left + static_cast<LONG>(static_cast<double>(x - left) * (right - left + extra) / (right - left) + 0.5);
  }
};

// The stretch that the shown control with the most to show whole needs, at
// its rectangle `rects` and in `font`.
Stretch StretchToShowTexts(const DialogView& view, HWND dialog, const std::vector<RECT>& rects,
                           const PangoFontDescription* font) {
  Stretch stretch;
  for (std::size_t index = 0; index < view.controls.size(); ++index) {
    const ControlView* control = view.controls[index].get();
    const std::span<const LPCWSTR> texts = resources::FindTextsShownWhole(dialog->id, control->window->id);
    if (control->detached || texts.empty()) continue;
    const RECT& rect = rects[index];
    if (rect.right <= rect.left) continue;
    const LONG needed = WidestTextWidth(control->widget, font, texts) + HorizontalFrame(control->widget) + kTextSlack;
    const LONG extra = needed - (rect.right - rect.left);
    if (extra > stretch.extra) stretch = Stretch{rect.left, rect.right, extra};
  }
  return stretch;
}

// Places the shown controls at `rects`, their template rectangles as scaled
// and stretched. A control keeps its position and width, and grows to GTK's
// natural height where that is taller: downwards, while it stays clear of
// the shown control below it, else upwards as far as needed, so that it
// still covers its template rectangle and the layout keeps the template's
// proportions. The window objects take the rectangles shown. Returns the
// height that the client area needs: below the lowest shown control the
// margin that the template keeps above the highest, so that the hidden
// controls take no room.
int LayOut(DialogView& view, const std::vector<RECT>& rects) {
  LONG topMargin = -1;
  for (std::size_t index = 0; index < view.controls.size(); ++index) {
    if (view.controls[index]->detached) continue;
    topMargin = topMargin < 0 ? rects[index].top : std::min(topMargin, rects[index].top);
  }
  topMargin = std::max<LONG>(0, topMargin);
  LONG lowest = 0;
  for (std::size_t index = 0; index < view.controls.size(); ++index) {
    ControlView* controlView = view.controls[index].get();
    if (controlView->detached) continue;
    const RECT& rect = rects[index];
    const int width = std::max<LONG>(1, rect.right - rect.left);
    gtk_widget_set_size_request(controlView->widget, width, -1);
    const int templateHeight = rect.bottom - rect.top;
    const int height = std::max(templateHeight, NaturalHeight(controlView->widget, width));
    // The nearest shown control below this one, side by side with it; the
    // lowest grows downwards as far as it needs.
    std::optional<LONG> limit;
    for (std::size_t other = 0; other < view.controls.size(); ++other) {
      const RECT& below = rects[other];
      if (other == index || view.controls[other]->detached || below.top < rect.bottom) continue;
      if (below.left >= rect.right || below.right <= rect.left) continue;
      const LONG room = below.top - std::min<LONG>(kGrowthGap, below.top - rect.bottom);
      limit = limit ? std::min(*limit, room) : room;
    }
    const LONG top = limit ? std::max<LONG>({0, std::min<LONG>(rect.top, *limit - height), rect.bottom - height}) : rect.top;
    const RECT shown{rect.left, top, rect.left + width, top + height};
    gtk_fixed_move(GTK_FIXED(view.fixed), controlView->widget, shown.left, shown.top);
    gtk_widget_set_size_request(controlView->widget, width, height);
    controlView->window->rect = shown;
    lowest = std::max(lowest, shown.bottom);
  }
  return std::max<LONG>(1, lowest + topMargin);
}

void MakeDialogWindow(DialogView& view, HWND dialog, const std::string& title) {
  view.gtkWindow = GTK_WIDGET(g_object_new(tarvik_dialog_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr));
  GtkWindow* window = GTK_WINDOW(view.gtkWindow);
  gtk_window_set_title(window, title.c_str());
  // The layout is the template's; a larger window would only add space.
  gtk_window_set_resizable(window, FALSE);
  if (DialogView* owner = DialogViewOf(dialog->owner)) {
    gtk_window_set_transient_for(window, GTK_WINDOW(owner->gtkWindow));
  }
}

// The title bar: the dialog's text and the desktop's close button, which
// stands for the handheld's title-bar OK. There is no window menu.
void AddTitleBar(DialogView& view, HWND dialog, const std::string& title) {
  view.headerBar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(view.headerBar), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(view.headerBar), (dialog->exStyle & WS_EX_CAPTIONOKBTN) != 0);
  gtk_window_set_titlebar(GTK_WINDOW(view.gtkWindow), view.headerBar);
  gtk_widget_show(view.headerBar);
}

// Adds the area that holds the controls. Returns the name that it and the
// window take, unique to the dialog, by which the dialog's style finds them.
std::string AddClientArea(DialogView& view) {
  static unsigned dialogsMade = 0;
  const std::string name = "tarvik-dialog-" + std::to_string(++dialogsMade);
  view.fixed = gtk_fixed_new();
  gtk_widget_set_name(view.fixed, name.c_str());
  gtk_container_add(GTK_CONTAINER(view.gtkWindow), view.fixed);
  gtk_widget_show(view.fixed);

  gtk_widget_set_name(view.gtkWindow, (name + "-window").c_str());
  return name;
}

int HeaderBarHeight(const DialogView& view) {
  int height = 0;
  gtk_widget_get_preferred_height(view.headerBar, nullptr, &height);
  return height;
}

// Lays the controls out at their template rectangles `templateRects` scaled
// by `scale`, stretched to show their texts whole, and gives the client area
// the size that they need. Returns that size.
GtkRequisition LayOutScaled(DialogView& view, HWND dialog, const RECT& client, const std::vector<RECT>& templateRects,
                            double scale) {
  RECT scaled = client;
  ScaleRect(scaled, scale);
  std::vector<RECT> rects = templateRects;
  for (RECT& rect : rects) ScaleRect(rect, scale);
  const FontDescriptionPtr font = ScaledDialogFont(dialog->fontName, dialog->pointSize, scale);
  const Stretch stretch = StretchToShowTexts(view, dialog, rects, font.get());
  for (RECT& rect : rects) rect = RECT{stretch.Map(rect.left), rect.top, stretch.Map(rect.right), rect.bottom};
  const int clientWidth = std::max<LONG>(1, stretch.Map(scaled.right) - scaled.left);
  const int clientHeight = LayOut(view, rects);
  gtk_widget_set_size_request(view.fixed, clientWidth, clientHeight);
  return GtkRequisition{clientWidth, clientHeight};
}

// The size of the dialog's window around its client area of `clientSize`.
GtkRequisition WindowSizeAround(const DialogView& view, GtkRequisition clientSize) {
  GtkRequisition size{};
  gtk_widget_get_preferred_size(view.gtkWindow, nullptr, &size);
  size.width = std::max(size.width, clientSize.width);
  size.height = std::max(size.height, clientSize.height);
  return size;
}

// The template's rectangle decides the client area; the window adds its
// header bar, and the window object takes the whole window as shown. The
// client area widens for the texts that a control shows whole, and ends
// below the lowest shown control. A window too large for the work area (a
// large font, a small or scaled screen) shrinks with its font, keeping its
// proportions, until it fits. Returns the window's size.
GtkRequisition FitToWorkArea(DialogView& view, HWND dialog, GdkDisplay* display, const std::string& name) {
  std::vector<RECT> templateRects;
  for (const auto& control : view.controls) templateRects.push_back(control->window->rect);
  const RECT client = dialog->rect;
  const RECT area = WorkAreaOf(display);
  double scale = FitScale(client.right - client.left, client.bottom - client.top + HeaderBarHeight(view), area);
  GtkRequisition size{};
  // Each shrink is worked out from the last layout; the fonts' rounding may
  // want one more.
  for (int attempt = 0; attempt < 5; ++attempt) {
    RemoveDialogStyle(display, std::move(view.style));
    // The style comes first, so that the controls are measured in it.
    view.style = AddDialogStyle(display, name, dialog->fontName, dialog->pointSize, scale);
    const GtkRequisition clientSize = LayOutScaled(view, dialog, client, templateRects, scale);
    size = WindowSizeAround(view, clientSize);
    // Only the client area shrinks; what the window adds around it stays.
    const int frameHeight = size.height - clientSize.height;
    const RECT room{area.left, area.top, area.right, area.bottom - frameHeight};
    const double fit = FitScale(size.width, clientSize.height, room);
    if (fit >= 1.0) break;
    scale *= fit;
  }
  return size;
}

}  // namespace

RECT WorkAreaOf(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return RECT{0, 0, 640, 480};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

GtkWidget* CloseButtonOf(const DialogView* view) {
  if (!view) return nullptr;
  // The header bar keeps its window buttons inside boxes of its own.
  return FindStyledDescendant(view->headerBar, GTK_TYPE_BUTTON, "close");
}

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
  while (!dialogs_.empty()) DestroyDialogView(dialogs_.back().get());
}

bool DialogViews::CreateView(HWND dialog) {
  if (!IsWindow(dialog) || dialog->view) return false;
  auto owned = std::make_unique<DialogView>();
  DialogView* view = owned.get();
  view->gate = &gate_;
  view->window = dialog;

  const std::string title = ToUtf8(dialog->text);
  MakeDialogWindow(*view, dialog, title);
  AddTitleBar(*view, dialog, title);
  const std::string name = AddClientArea(*view);
  AddControls(*view, dialog);

  const RECT client = dialog->rect;
  const GtkRequisition size = FitToWorkArea(*view, dialog, display_, name);
  dialog->rect = RECT{client.left, client.top, client.left + size.width, client.top + size.height};
  // The program's own window, not a box it owns, carries the menu and says where the files go.
  if (!dialog->owner) AddHeaderMenu(GTK_WINDOW(view->gtkWindow), GTK_HEADER_BAR(view->headerBar));

  g_signal_connect(view->gtkWindow, "key-press-event", G_CALLBACK(&OnKeyPress), view);
  g_signal_connect(view->gtkWindow, "delete-event", G_CALLBACK(&OnDelete), view);

  dialog->view = view;
  dialogs_.push_back(std::move(owned));
  return true;
}

void DialogViews::DestroyView(HWND window) {
  if (ControlView* control = ControlViewOf(window)) {
    std::erase_if(pending_, [window](const auto& entry) { return entry.first == window; });
    gtk_widget_destroy(control->widget);
    window->view = nullptr;
    // A control's view lives as long as its dialog's view holds it.
    if (DialogView* dialog = DialogViewOf(window->parent)) {
      std::erase_if(dialog->controls, [control](const auto& held) { return held.get() == control; });
    }
  } else if (DialogView* view = DialogViewOf(window)) {
    DestroyDialogView(view);
  }
}

void DialogViews::DestroyDialogView(DialogView* view) {
  // The view leaves the list first and goes at the end of this call.
  std::unique_ptr<DialogView> owned;
  const auto held = std::find_if(dialogs_.begin(), dialogs_.end(), [view](const auto& each) { return each.get() == view; });
  if (held != dialogs_.end()) {
    owned = std::move(*held);
    dialogs_.erase(held);
  }
  std::erase_if(pending_, [view](const auto& entry) {
    return entry.first == view->window ||
           std::any_of(view->controls.begin(), view->controls.end(),
                       [&entry](const auto& control) { return control->window == entry.first; });
  });
  // Input that waited for a handler of this dialog goes with it.
  gate_.DropInputFor(gtk_widget_get_window(view->gtkWindow));
  gtk_widget_destroy(view->gtkWindow);
  RemoveDialogStyle(display_, std::move(view->style));
  for (const auto& control : view->controls) {
    // The window took the shown controls' widgets with it, not the others.
    if (control->detached) gtk_widget_destroy(control->widget);
    control->window->view = nullptr;
  }
  view->window->view = nullptr;
}

void DialogViews::WindowMoved(HWND window) {
  if (ControlView* control = ControlViewOf(window)) {
    // A control that is never shown has no place in the client area.
    if (control->detached) return;
    const RECT& rect = window->rect;
    if (DialogView* dialog = DialogViewOf(window->parent)) {
      gtk_fixed_move(GTK_FIXED(dialog->fixed), control->widget, rect.left, rect.top);
    }
    gtk_widget_set_size_request(control->widget, rect.right - rect.left, rect.bottom - rect.top);
  } else if (DialogView* view = DialogViewOf(window)) {
    // The window keeps the size that its layout needs; only its place follows.
    const RECT& rect = window->rect;
    gtk_window_move(GTK_WINDOW(view->gtkWindow), rect.left, rect.top);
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
      ShowEndOfReport(widget);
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
  if (auto found = pixbufs_.find(key); found != pixbufs_.end()) return found->second.get();
  GObjectPtr<GdkPixbuf> pixbuf;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, image.png.data(), image.png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf.reset(GDK_PIXBUF(g_object_ref(loaded)));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  return (pixbufs_[key] = std::move(pixbuf)).get();
}

void DialogViews::IconChanged(HWND window) {
  DialogView* view = DialogViewOf(window);
  if (!view) return;
  g_autoptr(GList) icons = nullptr;
  for (HICON icon : {window->bigIcon, window->smallIcon}) {
    if (!icon) continue;
    for (const IconImage& image : icon->images) {
      GdkPixbuf* pixbuf = PixbufOf(image);
      if (pixbuf && !g_list_find(icons, pixbuf)) icons = g_list_append(icons, pixbuf);
    }
  }
  gtk_window_set_icon_list(GTK_WINDOW(view->gtkWindow), icons);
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

bool DialogViews::IsCloseButton(GtkWidget* widget) const {
  return widget && std::any_of(dialogs_.begin(), dialogs_.end(),
                               [widget](const auto& view) { return CloseButtonOf(view.get()) == widget; });
}

bool DialogViews::IsDialogWindow(GdkWindow* window) const {
  if (!window) return false;
  GdkWindow* topLevel = gdk_window_get_effective_toplevel(window);
  return std::any_of(dialogs_.begin(), dialogs_.end(),
                     [topLevel](const auto& view) { return gtk_widget_get_window(view->gtkWindow) == topLevel; });
}

}  // namespace tarvik
