#include "platform/gtk/header_menu.h"

#include <gio/gunixmounts.h>

#include <memory>

#include "build_settings.h"
#include "platform/files/data_age.h"
#include "platform/files/device_choice.h"
#include "platform/files/device_root.h"
#include "platform/gtk/gtk_owners.h"
#include "platform/gtk/widget_search.h"

namespace tarvik {

namespace {

constexpr const char* kActionGroup = "handheld";
// Where the window keeps its menu, for a refresh from outside the menu.
constexpr const char* kMenuKey = "tarvik-header-menu";

// The header bar's room is the dialog's width, which the template sets: the
// bar's items sit closer than GTK's six pixels, and a subtitle too long for
// the room ends in an ellipsis rather than widening the window.
constexpr int kHeaderSpacing = 2;
// The fewest characters a subtitle is cut to, ellipsis included.
constexpr int kShortestSubtitle = 4;

struct HeaderMenu {
  GtkWindow* window = nullptr;
  GtkHeaderBar* headerBar = nullptr;
  GtkWidget* subtitle = nullptr;
  GtkWidget* button = nullptr;
  GObjectPtr<GSimpleActionGroup> actions;
  GObjectPtr<GUnixMountMonitor> mounts;
  gulong mountsChanged = 0;

  // The monitor is the process's and outlives the menu, which it must not call once gone.
  ~HeaderMenu() {
    if (mountsChanged) g_signal_handler_disconnect(mounts.get(), mountsChanged);
  }
};

// The header bar's own subtitle label, which GTK keeps inside the bar.
GtkWidget* SubtitleLabelOf(GtkHeaderBar* headerBar) {
  return FindStyledDescendant(GTK_WIDGET(headerBar), GTK_TYPE_LABEL, "subtitle");
}

// Cuts the subtitle short until the header bar fits the client area's width.
void FitSubtitle(HeaderMenu* menu) {
  GtkWidget* client = gtk_bin_get_child(GTK_BIN(menu->window));
  if (!menu->subtitle || !client) return;
  int room = 0;
  gtk_widget_get_size_request(client, &room, nullptr);
  GtkLabel* label = GTK_LABEL(menu->subtitle);
  // The name gives way in the middle, so the data's age at the end stays in sight.
  gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(label, -1);
  const int length = static_cast<int>(g_utf8_strlen(gtk_label_get_text(label), -1));
  for (int characters = length; room > 0 && characters >= kShortestSubtitle; --characters) {
    int natural = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(menu->headerBar), nullptr, &natural);
    if (natural <= room) break;
    gtk_label_set_max_width_chars(label, characters - 1);
  }
}

// Brings the subtitle and the menu's items up to the device root as it is now.
void Refresh(HeaderMenu* menu) {
  const std::string subtitle = DeviceRootSubtitle();
  gtk_header_bar_set_subtitle(menu->headerBar, subtitle.c_str());
  FitSubtitle(menu);
  // The whole folder, for a name that the bar cuts short or does not say.
  const std::string folder = files::FindDeviceRoot().folder;
  if (menu->subtitle) gtk_widget_set_tooltip_text(menu->subtitle, folder.empty() ? nullptr : folder.c_str());
  // There is nothing to forget until a folder has been chosen.
  GAction* forget = g_action_map_lookup_action(G_ACTION_MAP(menu->actions.get()), "forget-folder");
  g_simple_action_set_enabled(G_SIMPLE_ACTION(forget), !files::SavedDeviceRoot().empty());
}

// A choice that could not be kept is told in a box of its own; the dialog goes on.
void ShowSaveFailure(GtkWindow* parent, const std::string& reason) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                          "The handheld's folder could not be kept");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", reason.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(box));
}

// Runs when the person closes the folder chooser, with the folder or without.
void OnFolderChosen(GtkNativeDialog* chooser, gint response, gpointer data) {
  // The chooser was made for this one answer; it goes with the handler.
  const GObjectPtr<GtkNativeDialog> owned(chooser);
  auto* menu = static_cast<HeaderMenu*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    std::string reason = "the chooser gave no local folder";
    if (!folder || !files::SaveDeviceRoot(folder, &reason)) ShowSaveFailure(menu->window, reason);
    Refresh(menu);
  }
}

// Runs on "Handheld Folder…": the desktop's folder chooser, through its portal where it has one.
void OnChooseFolder(GSimpleAction*, GVariant*, gpointer data) {
  auto* menu = static_cast<HeaderMenu*>(data);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Handheld Folder", menu->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The chooser opens where the files go now, when that folder is there.
  const files::DeviceRoot root = files::FindDeviceRoot();
  if (!root.folder.empty() && g_file_test(root.folder.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), root.folder.c_str());
  }
  g_signal_connect(chooser, "response", G_CALLBACK(&OnFolderChosen), menu);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Runs on "Forget Handheld Folder": the mounts and the default folder take over again.
void OnForgetFolder(GSimpleAction*, GVariant*, gpointer data) {
  auto* menu = static_cast<HeaderMenu*>(data);
  std::string reason;
  if (!files::ForgetDeviceRoot(&reason)) ShowSaveFailure(menu->window, reason);
  Refresh(menu);
}

// The largest of the window's own icons, for a program that is not installed.
GdkPixbuf* LargestIconOf(GtkWindow* window) {
  GdkPixbuf* largest = nullptr;
  g_autoptr(GList) icons = gtk_window_get_icon_list(window);
  for (GList* item = icons; item; item = item->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(item->data);
    if (!largest || gdk_pixbuf_get_width(pixbuf) > gdk_pixbuf_get_width(largest)) largest = pixbuf;
  }
  return largest;
}

// Runs on "About Tarvik".
void OnAbout(GSimpleAction*, GVariant*, gpointer data) {
  auto* menu = static_cast<HeaderMenu*>(data);
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  gtk_about_dialog_set_program_name(about, "Tarvik");
  gtk_about_dialog_set_version(about, TARVIK_VERSION);
  gtk_about_dialog_set_comments(about, "Refreshes a GPS receiver's assistance-data files");
  gtk_about_dialog_set_copyright(about, "Copyright \u00a9 2026 the Tarvik developers");
  gtk_about_dialog_set_license_type(about, GTK_LICENSE_MIT_X11);
  // The installed icon where there is one; the window's own otherwise.
  constexpr const char* kIconName = "io.github.tarvik.tarvik";
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kIconName)) {
    gtk_about_dialog_set_logo_icon_name(about, kIconName);
  } else if (GdkPixbuf* icon = LargestIconOf(menu->window)) {
    gtk_about_dialog_set_logo(about, icon);
  }
  gtk_window_set_transient_for(GTK_WINDOW(about), menu->window);
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(about));
}

// Runs when a volume is mounted or unmounted anywhere on the system.
void OnMountsChanged(GUnixMountMonitor*, gpointer data) { Refresh(static_cast<HeaderMenu*>(data)); }

// Runs when the window takes the focus: folders may have been made meanwhile.
gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  Refresh(static_cast<HeaderMenu*>(data));
  return FALSE;
}

// Runs on F10, the desktop's key for the primary menu.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  constexpr guint kModifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  if (event->keyval != GDK_KEY_F10 || (event->state & kModifiers) != 0) return FALSE;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(static_cast<HeaderMenu*>(data)->button), TRUE);
  return TRUE;
}

GObjectPtr<GMenuModel> MenuModel() {
  GObjectPtr<GMenuModel> model(G_MENU_MODEL(g_menu_new()));
  g_autoptr(GMenu) handheld = g_menu_new();
  g_menu_append(handheld, "Handheld Folder\u2026", "handheld.choose-folder");
  g_menu_append(handheld, "Forget Handheld Folder", "handheld.forget-folder");
  g_menu_append_section(G_MENU(model.get()), nullptr, G_MENU_MODEL(handheld));
  g_autoptr(GMenu) program = g_menu_new();
  g_menu_append(program, "About Tarvik", "handheld.about");
  g_menu_append_section(G_MENU(model.get()), nullptr, G_MENU_MODEL(program));
  return model;
}

// Runs once the popover has closed: the menu's items leave the window with it.
gboolean OnDropMenu(gpointer data) {
  auto* button = static_cast<GtkMenuButton*>(data);
  if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) {
    gtk_menu_button_set_menu_model(button, nullptr);
    // GTK 3 greys out a menu button without a menu; this one makes its menu when pressed.
    gtk_widget_set_sensitive(GTK_WIDGET(button), TRUE);
  }
  return G_SOURCE_REMOVE;
}

// Runs when the popover closes. The idle source holds the button until it has run.
void OnMenuClosed(GtkPopover*, gpointer button) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &OnDropMenu, g_object_ref(button), &g_object_unref);
}

// Runs when the menu button is pressed or let go, by a click, a key or assistive
// technology. The popover is made only for its time on the screen, so that a
// screen reader meets no hidden item in the window.
void OnMenuToggled(GtkToggleButton* toggle, gpointer) {
  GtkMenuButton* button = GTK_MENU_BUTTON(toggle);
  if (!gtk_toggle_button_get_active(toggle) || gtk_menu_button_get_popover(button)) return;
  gtk_menu_button_set_menu_model(button, MenuModel().get());
  GtkPopover* popover = gtk_menu_button_get_popover(button);
  g_signal_connect(popover, "closed", G_CALLBACK(&OnMenuClosed), button);
  gtk_popover_popup(popover);
}

// Runs when the window goes, and the menu with it.
void OnWindowDestroyed(GtkWidget*, gpointer data) {
  // The window's "destroy" handler was handed the menu and now gives it up.
  const std::unique_ptr<HeaderMenu> menu(static_cast<HeaderMenu*>(data));
  g_object_set_data(G_OBJECT(menu->window), kMenuKey, nullptr);
}

}  // namespace

void AddHeaderMenu(GtkWindow* window, GtkHeaderBar* headerBar) {
  auto owned = std::make_unique<HeaderMenu>();
  HeaderMenu* menu = owned.get();
  menu->window = window;
  menu->headerBar = headerBar;

  menu->actions.reset(g_simple_action_group_new());
  const GActionEntry entries[] = {
      {"choose-folder", &OnChooseFolder, nullptr, nullptr, nullptr, {}},
      {"forget-folder", &OnForgetFolder, nullptr, nullptr, nullptr, {}},
      {"about", &OnAbout, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(menu->actions.get()), entries, G_N_ELEMENTS(entries), menu);
  gtk_widget_insert_action_group(GTK_WIDGET(window), kActionGroup, G_ACTION_GROUP(menu->actions.get()));

  menu->button = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(menu->button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  g_signal_connect(menu->button, "toggled", G_CALLBACK(&OnMenuToggled), nullptr);
  gtk_widget_set_sensitive(menu->button, TRUE);
  gtk_widget_set_tooltip_text(menu->button, "Menu");
  atk_object_set_name(gtk_widget_get_accessible(menu->button), "Menu");
  gtk_header_bar_pack_end(headerBar, menu->button);
  gtk_widget_show_all(menu->button);

  g_object_set(headerBar, "spacing", kHeaderSpacing, nullptr);
  gtk_header_bar_set_has_subtitle(headerBar, TRUE);
  menu->subtitle = SubtitleLabelOf(headerBar);

  menu->mounts.reset(g_unix_mount_monitor_get());
  menu->mountsChanged = g_signal_connect(menu->mounts.get(), "mounts-changed", G_CALLBACK(&OnMountsChanged), menu);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&OnFocusIn), menu);
  g_signal_connect(window, "key-press-event", G_CALLBACK(&OnKeyPress), menu);
  g_object_set_data(G_OBJECT(window), kMenuKey, menu);
  g_signal_connect(window, "destroy", G_CALLBACK(&OnWindowDestroyed), owned.release());
  Refresh(menu);
}

void RefreshHeaderMenu(GtkWindow* window) {
  if (auto* menu = static_cast<HeaderMenu*>(g_object_get_data(G_OBJECT(window), kMenuKey))) Refresh(menu);
}

std::string DeviceRootSubtitle() {
  const files::DeviceRoot root = files::FindDeviceRoot();
  if (root.folder.empty() || !files::MissingDeviceFolder(root.folder).empty()) return "No handheld found";
  const files::DeviceFileState orbit = files::OrbitDataState(root.folder);
  if (!orbit.present) return root.displayName + " \u00b7 no orbit data";
  return root.displayName + " \u00b7 data " + files::DescribeAgeOf(orbit);
}

}  // namespace tarvik
