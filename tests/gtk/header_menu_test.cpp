// The header bar's menu and subtitle on a window of their own, under the GTK
// tests' private Xvfb: the subtitle says where the files go and follows mounts
// and choices, the menu's folder chooser saves the choice and the menu forgets
// it, and the About box names the program. The mounts are made under /media in
// a mount namespace of this process's own (as root; skipped otherwise).
#include "platform/gtk/header_menu.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/device_choice.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

namespace fs = std::filesystem;

namespace {

// Runs the main loop until the condition holds; false if it never does within a few seconds.
bool RunUntil(const std::function<bool()>& ready) {
  // Monotonic time counts microseconds and G_TIME_SPAN_SECOND is a million of them, so the limit
  // is ten seconds and a change of the wall clock cannot move it.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  // The condition is tested before the clock, so one that already holds returns true without
  // running the loop at all.
  while (!ready()) {
    if (g_get_monotonic_time() > deadline) return false;
    // FALSE makes the iteration return at once when nothing is pending. A blocking one could sleep
    // past the deadline; the pause of a millisecond keeps the polling from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Looks through GTK's own list for a visible top-level window of the type or a subclass, and gives
// null when there is none. The tests poll it through RunUntil, because a dialog may appear only
// after some turns of the main loop. The pointer is borrowed.
GtkWidget* TopLevelOf(GType type) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  // Only the list cells are freed; the windows in it still belong to GTK.
  g_list_free(windows);
  return found;
}

// A window with a header bar and a client area of the template's width, as the dialog has.
class HeaderMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings and data go into the test's own folder, set before AddHeaderMenu runs so that the
    // first subtitle is already worked out from them. Later tests look there for tarvik.conf and
    // for the default device folder.
    environment_.Set("XDG_CONFIG_HOME", (folder_.Path() / "config").string());
    environment_.Set("XDG_DATA_HOME", (folder_.Path() / "data").string());
    environment_.Unset("TARVIK_DEVICE_ROOT");
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    header_ = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_header_bar_set_title(header_, "Tarvik");
    gtk_header_bar_set_show_close_button(header_, TRUE);
    // GTK wants a custom title bar in place before the window is realized, so the window itself is
    // shown last.
    gtk_window_set_titlebar(window_, GTK_WIDGET(header_));
    GtkWidget* client = gtk_fixed_new();
    // This width of 260 is the limit the long-name test holds the header bar to.
    gtk_widget_set_size_request(client, 260, 200);
    gtk_container_add(GTK_CONTAINER(window_), client);
    // As the dialog's view does: the bar and the client area are shown before the menu comes.
    gtk_widget_show_all(GTK_WIDGET(header_));
    gtk_widget_show(client);
    tarvik::AddHeaderMenu(window_, header_);
    // Showing a top-level window also realizes it, which gives it the GdkWindow that Refocus and
    // the key presses put into their events.
    gtk_widget_show(GTK_WIDGET(window_));
  }
  void TearDown() override {
    gtk_widget_destroy(GTK_WIDGET(window_));
    // Runs whatever the destruction left queued, so that it does not spill into the next window's
    // test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // A bar without a subtitle returns null, which becomes an empty string here so that it can be
  // compared.
  std::string Subtitle() const {
    const char* text = gtk_header_bar_get_subtitle(header_);
    return text ? text : "";
  }
  // The group is found under the prefix "handheld", but its actions are named without it: the
  // menu's "handheld.about" is "about" here. The group is borrowed from the window.
  GActionGroup* Actions() const { return gtk_widget_get_action_group(GTK_WIDGET(window_), "handheld"); }
  // The window takes the focus again, as when the person comes back to it.
  void Refocus() const {
    // The focus event is made by hand and delivered directly, so the handler has run by the time
    // this returns and the subtitle can be checked at once.
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.in = TRUE;
    // gdk_event_free drops a reference to the event's window, so the event must be given one of
    // its own.
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_))));
    gtk_widget_send_focus_change(GTK_WIDGET(window_), event);
    gdk_event_free(event);
  }
  // Makes the two folders that mark a root as a handheld; with either one missing it does not
  // count. The name may be a path of several parts, as "data/tarvik/device" is.
  fs::path MakeHandheld(const std::string& name) const {
    const fs::path root = folder_.Path() / name;
    fs::create_directories(root / "Application Data/Global Locate/Gpsct");
    fs::create_directories(root / "Application Data/Global Locate/Lto Manager");
    return root;
  }

  // Declared before environment_, and members are destroyed in reverse, so the folder outlives the
  // object that points the environment into it.
  tarvik::test::TemporaryFolder folder_;
  tarvik::test::ScopedEnvironment environment_;
  GtkWindow* window_ = nullptr;
  GtkHeaderBar* header_ = nullptr;
};

TEST_F(HeaderMenu, TheSubtitleNamesWhereTheFilesGoOrSaysNoHandheldIsFound) {
  // No refocus comes first: AddHeaderMenu has to fill in the subtitle itself.
  EXPECT_EQ(Subtitle(), "No handheld found");
  const fs::path handheld = MakeHandheld("My Handheld");
  environment_.Set("TARVIK_DEVICE_ROOT", handheld.string());
  // Changing an environment variable signals nothing, so the window must regain the focus before
  // it looks again.
  Refocus();
  EXPECT_EQ(Subtitle(), "My Handheld \u00b7 no orbit data");
  // A root without the folders the files go into is no handheld.
  fs::remove_all(handheld / "Application Data/Global Locate/Lto Manager");
  Refocus();
  EXPECT_EQ(Subtitle(), "No handheld found");
  environment_.Set("TARVIK_DEVICE_ROOT", (folder_.Path() / "nowhere").string());
  EXPECT_EQ(tarvik::DeviceRootSubtitle(), "No handheld found");
  // The default folder, once it holds the folders, is where the files go.
  environment_.Unset("TARVIK_DEVICE_ROOT");
  // With XDG_DATA_HOME at the test's "data" folder, the default root is data/tarvik/device, and
  // its last part, "device", becomes the name shown.
  MakeHandheld("data/tarvik/device");
  EXPECT_EQ(tarvik::DeviceRootSubtitle(), "device \u00b7 no orbit data");
}

TEST_F(HeaderMenu, TheSubtitleAddsTheOrbitDataAgeAtEachRefresh) {
  const fs::path handheld = MakeHandheld("HANDHELD");
  environment_.Set("TARVIK_DEVICE_ROOT", handheld.string());
  Refocus();
  EXPECT_EQ(Subtitle(), "HANDHELD \u00b7 no orbit data");
  // The age is measured from this file's modification time; its contents do not matter here.
  const fs::path orbit = handheld / "Application Data/Global Locate/Gpsct/lto.dat";
  tarvik::test::WriteFile(orbit, "orbit");
  using std::chrono::hours;
  using std::chrono::minutes;
  // Most ages lie slightly past a whole unit, so the time the test itself takes cannot change the
  // text. Units are cut off, not rounded: 59 minutes and 5 seconds reads as 59 minutes, and 73
  // hours as 3 days. Hours are still used at 47.
  const struct {
    fs::file_time_type::duration age;
    const char* subtitle;
  } cases[] = {
      {std::chrono::seconds(5), "HANDHELD \u00b7 data less than a minute old"},
      {minutes(1) + std::chrono::seconds(5), "HANDHELD \u00b7 data 1 minute old"},
      {minutes(59) + std::chrono::seconds(5), "HANDHELD \u00b7 data 59 minutes old"},
      {hours(5) + minutes(1), "HANDHELD \u00b7 data 5 hours old"},
      {hours(47) + minutes(1), "HANDHELD \u00b7 data 47 hours old"},
      {hours(3 * 24 + 1), "HANDHELD \u00b7 data 3 days old"},
      {-hours(24), "HANDHELD \u00b7 data dated in the future"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.subtitle);
    const std::string before = Subtitle();
    // Subtracting the negative age of the last case puts the file's time 24 hours ahead of now.
    fs::last_write_time(orbit, fs::file_time_type::clock::now() - entry.age);
    // Nothing the window sees has happened yet; the refresh after a run brings the age.
    EXPECT_EQ(Subtitle(), before);
    tarvik::RefreshHeaderMenu(window_);
    EXPECT_EQ(Subtitle(), entry.subtitle);
  }
  // The name gives way before the age does.
  GtkLabel* label = nullptr;
  // The bar has no call that hands out its subtitle label, so the widget tree is walked with a
  // stack until a label carries the subtitle's text.
  std::vector<GtkWidget*> pending{GTK_WIDGET(header_)};
  while (!pending.empty() && !label) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    if (GTK_IS_LABEL(widget) && gtk_label_get_text(GTK_LABEL(widget)) == Subtitle()) label = GTK_LABEL(widget);
    // The title and subtitle are the bar's internal children, which only forall reaches.
    if (GTK_IS_CONTAINER(widget)) {
      gtk_container_forall(
          GTK_CONTAINER(widget),
          [](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
          &pending);
    }
  }
  ASSERT_NE(label, nullptr);
  // An ellipsis in the middle keeps both ends of the text, and the age stands at the end.
  EXPECT_EQ(gtk_label_get_ellipsize(label), PANGO_ELLIPSIZE_MIDDLE);
  // A window without the menu has nothing to refresh.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  tarvik::RefreshHeaderMenu(GTK_WINDOW(other));
  gtk_widget_destroy(other);
}

TEST_F(HeaderMenu, ALongNameIsCutShortAndTheWindowKeepsItsWidth) {
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(header_)); }));
  int before = 0;
  // Only the natural width is asked for, with null for the minimum, and it is taken while the
  // subtitle is still the short one.
  gtk_widget_get_preferred_width(GTK_WIDGET(window_), nullptr, &before);
  const fs::path handheld = MakeHandheld("A handheld whose name is far longer than the window is wide");
  environment_.Set("TARVIK_DEVICE_ROOT", handheld.string());
  Refocus();
  EXPECT_EQ(Subtitle(), handheld.filename().string() + " \u00b7 no orbit data");
  int natural = 0;
  gtk_widget_get_preferred_width(GTK_WIDGET(header_), nullptr, &natural);
  // The full name is still the subtitle's text, so the bar can stay within the client area's 260
  // only if the label asks for less room than its text needs.
  EXPECT_LE(natural, 260);
  int after = 0;
  gtk_widget_get_preferred_width(GTK_WIDGET(window_), nullptr, &after);
  EXPECT_EQ(after, before);
}

TEST_F(HeaderMenu, TheMenuOffersItsThreeItemsOnlyWhileItIsOpen) {
  GtkWidget* button = nullptr;
  // This list leaves out the bar's internal children, so its first entry is a packed widget and
  // not the title. The list is the caller's to free, the widgets are not.
  GList* packed = gtk_container_get_children(GTK_CONTAINER(header_));
  if (packed && GTK_IS_MENU_BUTTON(packed->data)) button = GTK_WIDGET(packed->data);
  g_list_free(packed);
  ASSERT_NE(button, nullptr);
  GtkWidget* image = gtk_button_get_image(GTK_BUTTON(button));
  ASSERT_TRUE(GTK_IS_IMAGE(image));
  const gchar* iconName = nullptr;
  gtk_image_get_icon_name(GTK_IMAGE(image), &iconName, nullptr);
  EXPECT_STREQ(iconName, "open-menu-symbolic");
  // GtkMenuButton turns itself insensitive when its popup is cleared, so a button that has no
  // popover while closed must be made sensitive again, or nobody could open it.
  EXPECT_TRUE(gtk_widget_is_sensitive(button));
  EXPECT_EQ(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)), nullptr) << "no hidden items for a screen reader";

  // Making the toggle active opens the menu as a click would. The popover must exist as soon as
  // this returns, while its mapping may need the main loop.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(button));
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(popover)); }));
  GMenuModel* model = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(button));
  std::vector<std::pair<std::string, std::string>> items;
  // The top level of the model holds sections and the items lie one level down. An entry that is
  // no section gives a null link, which the inner loop and the unref both check for.
  for (int section = 0; section < g_menu_model_get_n_items(model); ++section) {
    GMenuModel* part = g_menu_model_get_item_link(model, section, G_MENU_LINK_SECTION);
    for (int index = 0; part && index < g_menu_model_get_n_items(part); ++index) {
      gchar* label = nullptr;
      gchar* action = nullptr;
      // The format "s" hands back a copy that must be freed, and leaves the pointer null when the
      // attribute is missing.
      g_menu_model_get_item_attribute(part, index, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(part, index, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      items.emplace_back(label ? label : "", action ? action : "");
      g_free(label);
      g_free(action);
    }
    if (part) g_object_unref(part);
  }
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"Handheld Folder\u2026", "handheld.choose-folder"},
                       {"Forget Handheld Folder", "handheld.forget-folder"},
                       {"About Tarvik", "handheld.about"}}));

  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
  // The popover may be taken away only after the closing has run its course, so this is waited
  // for.
  EXPECT_TRUE(RunUntil([&] { return gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)) == nullptr; }));
  EXPECT_TRUE(gtk_widget_is_sensitive(button));
  // And it opens again.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  EXPECT_NE(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
}

TEST_F(HeaderMenu, F10OpensTheMenuAndOtherKeysPassBy) {
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
  GList* packed = gtk_container_get_children(GTK_CONTAINER(header_));
  GtkWidget* button = packed ? GTK_WIDGET(packed->data) : nullptr;
  g_list_free(packed);
  ASSERT_TRUE(GTK_IS_MENU_BUTTON(button));
  // Sends a key press straight to the window and returns whether a handler took it, which tells an
  // opened menu from a key left to others.
  const auto press = [&](guint keyval, guint state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_))));
    event->key.keyval = keyval;
    event->key.state = state;
    // An event made by hand has no device, so it gets the seat's keyboard, as a real key press
    // would have.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    const bool taken = gtk_widget_event(GTK_WIDGET(window_), event);
    gdk_event_free(event);
    return taken;
  };
  // F10 alone comes last because it leaves the menu open, while the cases before it expect the
  // button to be inactive. Control with F10 must not count as F10.
  const struct {
    guint keyval;
    guint state;
    bool opens;
  } cases[] = {{GDK_KEY_F9, 0, false}, {GDK_KEY_F10, GDK_CONTROL_MASK, false}, {GDK_KEY_F10, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(gdk_keyval_name(c.keyval));
    EXPECT_EQ(press(c.keyval, c.state), c.opens);
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)), c.opens);
  }
  EXPECT_NE(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
}

TEST_F(HeaderMenu, AChosenFolderIsSavedShownAndForgotten) {
  const fs::path handheld = MakeHandheld("CHOSEN");
  EXPECT_FALSE(g_action_group_get_action_enabled(Actions(), "forget-folder")) << "nothing to forget yet";

  g_action_group_activate_action(Actions(), "choose-folder", nullptr);
  GtkWidget* chooser = nullptr;
  // The assignment inside the condition keeps the dialog for the lines below once it is found.
  ASSERT_TRUE(RunUntil([&] { return (chooser = TopLevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), window_);
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), handheld.c_str()));
  // The chooser loads a folder asynchronously. Answering before it reports the new folder could
  // accept another one or none, so its answer is polled first.
  ASSERT_TRUE(RunUntil([&] {
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool there = folder && handheld == folder;
    g_free(folder);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(RunUntil([&] { return !tarvik::files::SavedDeviceRoot().empty(); }));
  EXPECT_EQ(tarvik::files::SavedDeviceRoot(), handheld.string());
  // The text searched for spans the line break, so Root must come directly under the [Device]
  // heading.
  EXPECT_NE(tarvik::test::ReadFile(folder_.Path() / "config/tarvik/tarvik.conf").find("[Device]\nRoot=" + handheld.string()),
            std::string::npos);
  // There was no refocus, so saving the choice must itself have refreshed the subtitle and enabled
  // the forget action.
  EXPECT_EQ(Subtitle(), "CHOSEN \u00b7 no orbit data");
  EXPECT_TRUE(g_action_group_get_action_enabled(Actions(), "forget-folder"));

  // Nothing is waited for here: the saved root, the subtitle and the action's state must all have
  // changed when the activation returns.
  g_action_group_activate_action(Actions(), "forget-folder", nullptr);
  EXPECT_EQ(tarvik::files::SavedDeviceRoot(), "");
  EXPECT_EQ(Subtitle(), "No handheld found");
  EXPECT_FALSE(g_action_group_get_action_enabled(Actions(), "forget-folder"));
}

TEST_F(HeaderMenu, AboutNamesTheProgramItsVersionAndItsLicence) {
  g_action_group_activate_action(Actions(), "about", nullptr);
  GtkWidget* about = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (about = TopLevelOf(GTK_TYPE_ABOUT_DIALOG)) != nullptr; }));
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  EXPECT_STREQ(gtk_about_dialog_get_program_name(dialog), "Tarvik");
  EXPECT_STREQ(gtk_about_dialog_get_version(dialog), "1.0.0.1");
  EXPECT_EQ(gtk_about_dialog_get_license_type(dialog), GTK_LICENSE_MIT_X11);
  // Either form of logo will do, a picture or the name of a themed icon.
  EXPECT_TRUE(gtk_about_dialog_get_logo(dialog) || gtk_about_dialog_get_logo_icon_name(dialog));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(about)), window_);
  gtk_widget_destroy(about);
}

TEST_F(HeaderMenu, TheSubtitleFollowsAHandheldPluggedInAndOut) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The order matters: the process first gets its own copy of the mount table, then makes all of
  // it private so that mounts do not spread back. The other way round would change the system's
  // own table.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  }
  // GIO watches the mount table of the namespace it first looked at: the window is made again in this one.
  TearDown();
  SetUp();
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path media = "/media/tarvik-menu-" + std::to_string(getpid());
  const fs::path card = media / "HANDHELD";
  fs::create_directories(card);
  const std::string image = (folder_.Path() / "card.img").string();
  // The commands are joined with &&, so a result of 0 means the image was made, formatted and
  // mounted; a missing tool leads to the skip below.
  const bool fat = std::system(("truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null 2>&1 && fusefat -o rw+ '" +
                                image + "' '" + card.string() + "' >/dev/null 2>&1")
                                   .c_str()) == 0;
  if (!fat) {
    fs::remove_all(media);
    GTEST_SKIP() << "no FAT image mounts here (dosfstools and fusefat)";
  }
  EXPECT_EQ(Subtitle(), "No handheld found") << "a card without the folders";
  // These are written through the mount into the image, so they are still there when it is mounted
  // again. Creating them does not alter the mount table, hence the remount.
  fs::create_directories(card / "Application Data/Global Locate/Gpsct");
  fs::create_directories(card / "Application Data/Global Locate/Lto Manager");
  // Unplugged and plugged in again: the mount table changes, and the subtitle with it.
  EXPECT_EQ(std::system(("fusermount -u '" + card.string() + "'").c_str()), 0);
  EXPECT_TRUE(RunUntil([&] { return Subtitle() == "No handheld found"; }));
  ASSERT_EQ(std::system(("fusefat -o rw+ '" + image + "' '" + card.string() + "' >/dev/null 2>&1").c_str()), 0);
  // No refocus is sent: the change of mounts has to reach the subtitle through the main loop
  // alone.
  EXPECT_TRUE(RunUntil([&] { return Subtitle() == "HANDHELD \u00b7 no orbit data"; })) << Subtitle();
  EXPECT_EQ(std::system(("fusermount -u '" + card.string() + "'").c_str()), 0);
  EXPECT_TRUE(RunUntil([&] { return Subtitle() == "No handheld found"; })) << Subtitle();
  // Comes after the unmount, because with the card still mounted the removal would go on into its
  // contents.
  fs::remove_all(media);
}

}  // namespace
