// The GTK screen in this process, under a private Xvfb, with a dialog over
// the real IDD_MAIN template. Each test drives the dialog from inside its
// modal loop and acts as the user through XTest, so input takes the same road
// through the X server and GDK as a person's would.
#include "platform/framework/framework.h"
#include "platform/gtk/gtk_screen.h"
#include "tests/gtk/widget_probe.h"
#include "platform/inet/inet_errors.h"
#include "tests/support/inet_testing.h"
#include "tests/support/run_ending_testing.h"
#include "platform/inet/internet.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/last_error.h"
#include "res/main_dialog.h"
#include "res/resource.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/x_test_support.h"

namespace {

using tarvik::test::OpenMessageBox;
using tarvik::test::PropertyText;

using tarvik::GtkScreen;
using tarvik::test::Clock;
using tarvik::test::Point;
using tarvik::test::XClient;
using tarvik::test::XidOf;
using std::chrono::milliseconds;

// Both pointers are borrowed: main sets them before RUN_ALL_TESTS, and Gtk() and X() dereference
// them without a check. Code that runs earlier, such as the initialiser of a global, must not call
// either helper.
GtkScreen* gtk_screen = nullptr;
XClient* x_client = nullptr;

GtkScreen& Gtk() { return *gtk_screen; }
XClient& X() { return *x_client; }

// Message boxes take the application's name as their caption.
CWinApp test_application(u"GtkScreenTests");

// The result of a dialog that Script had to end. It differs from IDOK (1) and IDCANCEL (2), so a
// test that compares the result fails there as well as at the recorded failure.
constexpr int kTimedOut = -2;
// Tests also use this text as a marker: if the dialog's member still holds it after the control
// was given another text, no data exchange has read the control back.
constexpr const char16_t* kInitialStatus = u"Press Connect to download.";

// A dialog over the real template, with handlers that the tests give it.
class ProbeDialog : public CDialog {
 public:
  // The status text is put in the member before a window exists; the data exchange that opens the
  // dialog then carries it to the status box. A test may therefore change m_strStatus only before
  // Run for it to show at the start.
  ProbeDialog() : CDialog(IDD_MAIN), m_strStatus(kInitialStatus), m_hIcon(LoadIcon(IDR_MAINFRAME)) {}

  CString m_strStatus;
  HICON m_hIcon;
  // May stay empty, in which case a click on Connect only leaves its two log entries. Tests set it
  // before Run, usually with a lambda that captures their locals by reference, so those locals
  // must live until the dialog has ended.
  std::function<void()> onConnect;
  // What reached the dialog's handlers, in order.
  std::vector<std::string> log;

  // Compares whole entries and says nothing of how often or in what order they came. Tests that
  // care about order or nested runs compare the log itself.
  bool Logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

 protected:
  // DDX_Text copies in the direction that the exchange object carries: from the member to the box
  // when the dialog opens, and from the box to the member when OK takes the data. That second copy
  // is what the close tests look for in m_strStatus.
  void DoDataExchange(CDataExchange* exchange) override {
    CDialog::DoDataExchange(exchange);
    DDX_Text(exchange, IDC_STATUS, m_strStatus);
  }

  // The base class goes first, so the controls have their texts before the window is given its
  // icons and its place. Returning TRUE leaves it to the dialog to choose the control that gets
  // the focus, by the Win32 convention for this message.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // TRUE sets the large icon and FALSE the small one, from the same resource. The first test
    // expects both in the window's icon list, 32 pixels and then 16.
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    CenterWindow();
    return TRUE;
  }

  // The two entries bracket the handler so that the log shows nesting. Two runs in turn give
  // begins, ends, begins, ends, while a run started inside another would give begins, begins.
  // Steps wait for "connect ends" to know that the test's own work in onConnect is over.
  void OnConnect() {
    log.push_back("connect begins");
    if (onConnect) onConnect();
    log.push_back("connect ends");
  }

  void On7Days() { log.push_back("7 days"); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
ON_BN_CLICKED(IDC_CONNECT, OnConnect)
ON_BN_CLICKED(IDC_7DAYS, On7Days)
END_MESSAGE_MAP()

// Steps run inside the dialog's modal loop, one after another: each waits
// until its condition holds, then acts. A step that waits too long fails the
// test and ends the dialog, so that a fault cannot hang the suite.
class Script {
 public:
  // Keeps a reference, so the dialog must outlive the script. In the chained form the temporary
  // Script lives to the end of the full expression, which covers the whole of Run.
  explicit Script(CDialog& dialog) : dialog_(dialog) {}
  // The timeout holds a bare pointer to this object, so it must not outlast it. Tick sets source_
  // to zero when it removes itself, which keeps this from removing an id that GLib no longer
  // knows. The guard is not handled here because Run clears it.
  ~Script() {
    if (source_) g_source_remove(source_);
  }

  // Add steps before Run, not from inside a step: Tick calls the action through a reference into
  // steps_, and growing the vector would move the function object while it runs. Returning the
  // script itself allows the calls to be chained.
  Script& Then(std::string what, std::function<bool()> ready, std::function<void()> action) {
    steps_.push_back(Step{std::move(what), std::move(ready), std::move(action)});
    return *this;
  }
  Script& Then(std::function<void()> action) {
    return Then("nothing", [] { return true; }, std::move(action));
  }

  // Runs the dialog and checks that every step ran: the checks that the
  // steps make, and what they note for the test, count only when they did.
  INT_PTR Run() {
    // The timeout is attached to the default main context before the modal loop starts, so the
    // first tick comes once that loop turns. It also fires in nested loops, such as that of a
    // message box opened by a handler, which lets steps act while the handler is still running.
    source_ = g_timeout_add(10, &Script::Tick, this);
    // A dialog that does not end after its last step fails the test, not the suite.
    guard_ = g_timeout_add_seconds(20, &Script::GiveUp, this);
    const INT_PTR result = dialog_.DoModal();
    // GiveUp sets guard_ to zero when it has fired, so only a guard that is still attached is
    // removed. Left in place, it would fire up to 20 seconds later with a pointer to a script that
    // is gone.
    if (guard_) g_source_remove(guard_);
    guard_ = 0;
    // next_ counts the steps taken. If a script of three steps ends after its second, next_ is 2,
    // the sizes differ, and the message names steps_[2], the step that was never reached.
    EXPECT_EQ(next_, steps_.size()) << "the dialog ended before the step: "
                                    << (next_ < steps_.size() ? steps_[next_].what : "");
    return result;
  }

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> action;
  };

  // The limit on the whole dialog, beside the ten seconds that each step has. It is needed after
  // the last step, when Tick has removed itself and nothing else would end a dialog that stays
  // open; several slow steps together can reach it too.
  static gboolean GiveUp(gpointer data) {
    auto* script = static_cast<Script*>(data);
    ADD_FAILURE() << "the dialog did not end";
    script->guard_ = 0;
    EndModalDialog(script->dialog_.m_hWnd, kTimedOut);
    return G_SOURCE_REMOVE;
  }

  // Takes at most one step per call, so the main loop turns between two steps and can deliver the
  // input that the first one sent. Returning G_SOURCE_REMOVE destroys the source, so source_ is
  // set to zero on those paths.
  static gboolean Tick(gpointer data) {
    auto* script = static_cast<Script*>(data);
    if (script->next_ >= script->steps_.size()) {
      script->source_ = 0;
      return G_SOURCE_REMOVE;
    }
    // A zero time point means that the clock for this step has not started. It starts at the first
    // tick that looks at the step, so each step has ten seconds from its own turn, whatever the
    // earlier ones took.
    if (script->deadline_ == Clock::time_point{}) script->deadline_ = Clock::now() + milliseconds(10000);
    Step& step = script->steps_[script->next_];
    if (step.ready()) {
      ++script->next_;
      script->deadline_ = {};
      // GLib does not dispatch a source again while its callback runs, so an action that blocked
      // in a nested main loop would hold back the later steps. Actions therefore send input
      // through the X server and return, and the loop delivers it afterwards.
      step.action();
    } else if (Clock::now() > script->deadline_) {
      ADD_FAILURE() << "timed out waiting for: " << step.what;
      script->source_ = 0;
      // Ending the dialog here makes DoModal return at once, instead of leaving a dialog without a
      // script on the screen until the guard fires.
      EndModalDialog(script->dialog_.m_hWnd, kTimedOut);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  CDialog& dialog_;
  std::vector<Step> steps_;
  // The index of the step being waited for, which is also the number of steps taken. Once it
  // equals the size of steps_, Tick has no more to do and removes itself.
  std::size_t next_ = 0;
  Clock::time_point deadline_{};
  guint source_ = 0;
  guint guard_ = 0;
};

// Goes through the window object: the dialog's id gives the object, and the screen gives the
// widget that shows it. Widgets live no longer than the dialog's view, so results must not be used
// after Run.
GtkWidget* WidgetOf(CDialog& dialog, int id) { return Gtk().WidgetOf(GetDlgItem(dialog.m_hWnd, id)); }
GtkWidget* WindowOf(CDialog& dialog) { return Gtk().WidgetOf(dialog.m_hWnd); }
// A GTK window has no GdkWindow, and so no X window, before it is realized. Shown tests that the
// window is mapped before it calls this, and the steps call it after Shown has held.
unsigned long XidOfDialog(CDialog& dialog) { return XidOf(gtk_widget_get_window(WindowOf(dialog))); }

// The centre of a widget on the screen, where a click lands on it.
Point CentreOf(GtkWidget* widget) {
  // The allocation of a widget without a GdkWindow of its own is relative to the window it draws
  // in, so it is added to that window's origin. With an origin of 100,50 and an allocation of 80
  // by 30 at 10,20, the centre is 100 + 10 + 40 = 150 and 50 + 20 + 15 = 85.
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return Point{x + allocation.x + allocation.width / 2, y + allocation.y + allocation.height / 2};
}

// The dialog is on the screen at the size of its window object, and the X
// server shows it.
bool Shown(CDialog& dialog) {
  // The tests go from cheap to costly and stop at the first that fails, since the script asks
  // again every 10 ms. Later lines rely on earlier ones: the X window is asked for only once the
  // GTK window is known to be mapped.
  GtkWidget* window = WindowOf(dialog);
  if (!window || !gtk_widget_get_mapped(window)) return false;
  GtkWidget* status = WidgetOf(dialog, IDC_STATUS);
  // GTK gives a widget an allocation of one pixel by one before its first layout, so a width of 1
  // means that it has no place yet and a click on its centre would miss.
  if (!status || !gtk_widget_get_mapped(status) || gtk_widget_get_allocated_width(status) <= 1) return false;
  GtkWidget* close = Gtk().CloseButtonOf(dialog.m_hWnd);
  if (!close || !gtk_widget_get_mapped(close) || gtk_widget_get_allocated_width(close) <= 1) return false;
  const RECT& rect = dialog.m_hWnd->rect;
  // After a resize the widget and the window object can differ for a while. Waiting until they
  // agree lets the tests compare positions without catching the layout halfway.
  if (gtk_widget_get_allocated_width(window) != rect.right - rect.left ||
      gtk_widget_get_allocated_height(window) != rect.bottom - rect.top) {
    return false;
  }
  // GTK calls a window mapped when it has asked for that, which can be before the server has
  // acted. The server's own list is consulted so that the pointer input sent next finds the window
  // there.
  const auto shown = X().ShownWindowsOf(static_cast<int>(getpid()));
  return std::find(shown.begin(), shown.end(), XidOfDialog(dialog)) != shown.end();
}

// Every accessible object below `root`, as assistive technology walks them.
void CollectAccessibles(AtkObject* root, std::set<AtkObject*>& found) {
  // The set holds no references: each child's reference is dropped after its subtree has been
  // walked. The pointers serve only to compare identities while the widgets are alive.
  found.insert(root);
  const int count = atk_object_get_n_accessible_children(root);
  for (int index = 0; index < count; ++index) {
    AtkObject* child = atk_object_ref_accessible_child(root, index);
    // The count and the fetch are separate calls, and ATK may give null for an index, so such a
    // child is passed over rather than walked.
    if (!child) continue;
    CollectAccessibles(child, found);
    g_object_unref(child);
  }
}

bool HasState(GtkWidget* widget, AtkStateType state) {
  // ATK hands over a reference to the state set, which must be dropped after the answer has been
  // taken from it.
  AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(widget));
  const bool has = atk_state_set_contains_state(states, state);
  g_object_unref(states);
  return has;
}

std::string EntryText(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// The widgets go with the dialog, so a single step copies everything the test needs into locals,
// and the comparisons follow after Run. Hidden controls have widgets too; they must be neither
// mapped nor reachable in the accessibility tree.
TEST(GtkScreenTest, OpensCentredWithTheCloseButtonAndOnlyTheShownControlsInTheTree) {
  ProbeDialog dlg;
  struct Seen {
    bool mapped;
    bool inTree;
    std::string accessibleName;
  };
  std::map<int, Seen> seen;
  std::string headerTitle;
  bool closeButton = false;
  bool closeMapped = false;
  std::size_t headerButtons = 0;
  bool menuButton = false;
  std::string statusText;
  std::vector<std::pair<int, int>> iconSizes;
  RECT rect{};
  Point origin{};
  int allocatedWidth = 0;
  int allocatedHeight = 0;

  const INT_PTR result =
      Script(dlg)
          .Then("the dialog on the screen", [&] { return Shown(dlg); },
                [&] {
                  std::set<AtkObject*> tree;
                  CollectAccessibles(gtk_widget_get_accessible(WindowOf(dlg)), tree);
                  // Walks the dialog's window objects rather than a list of ids, so the hidden
                  // controls are recorded with the shown ones. The later table then requires that
                  // each of its ids was seen here.
                  for (const auto& child : dlg.m_hWnd->children) {
                    GtkWidget* widget = Gtk().WidgetOf(child.get());
                    AtkObject* accessible = gtk_widget_get_accessible(widget);
                    seen[child->id] = Seen{gtk_widget_get_mapped(widget) != 0, tree.contains(accessible),
                                           atk_object_get_name(accessible)};
                  }
                  GtkHeaderBar* header = Gtk().HeaderBarOf(dlg.m_hWnd);
                  headerTitle = gtk_header_bar_get_title(header);
                  closeButton = gtk_header_bar_get_show_close_button(header);
                  GtkWidget* close = Gtk().CloseButtonOf(dlg.m_hWnd);
                  // A mapped close button is not enough: it must lie inside this header bar, and
                  // the bar must be the window's real title bar, or the button would not be where
                  // the window manager's own one is replaced.
                  closeMapped = close && gtk_widget_get_mapped(close) &&
                                gtk_widget_is_ancestor(close, GTK_WIDGET(header)) &&
                                gtk_window_get_titlebar(GTK_WINDOW(WindowOf(dlg))) == GTK_WIDGET(header);
                  // No button of the program's own in the header bar but the menu: no OK.
                  GList* packed = gtk_container_get_children(GTK_CONTAINER(header));
                  // The list belongs to the caller but its widgets do not, so only the list is
                  // freed. The close button that the bar adds for itself is not among the packed
                  // children, which is why one button is expected although two can be seen.
                  headerButtons = g_list_length(packed);
                  menuButton = packed && GTK_IS_MENU_BUTTON(packed->data);
                  g_list_free(packed);
                  statusText = EntryText(WidgetOf(dlg, IDC_STATUS));
                  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(WindowOf(dlg)));
                  for (GList* item = icons; item; item = item->next) {
                    auto* pixbuf = static_cast<GdkPixbuf*>(item->data);
                    iconSizes.emplace_back(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
                  }
                  g_list_free(icons);
                  rect = dlg.m_hWnd->rect;
                  gdk_window_get_origin(gtk_widget_get_window(WindowOf(dlg)), &origin.x, &origin.y);
                  allocatedWidth = gtk_widget_get_allocated_width(WindowOf(dlg));
                  allocatedHeight = gtk_widget_get_allocated_height(WindowOf(dlg));
                  dlg.EndDialog(IDCANCEL);
                })
          .Run();
  // A script that timed out leaves the locals at their starting values. Stopping here keeps one
  // timeout from showing up as a long row of misleading differences.
  ASSERT_EQ(result, IDCANCEL);

  const struct {
    int id;
    bool shown;
    std::string accessibleName;
  } expected[] = {
      {IDC_STATUS, true, "Status"},     {IDC_URL_OPEN, false, "URL Open"}, {IDC_CONNECT, true, "Connect"},
      {IDC_7DAYS, true, "7 days long"}, {IDC_GET_TIME, false, " "},        {IDC_GET_NTP, false, " "},
      {IDC_GET_LTO, false, " "},        {IDC_GET_SVSTATUS, false, " "},    {IDC_USE_MIRROR, false, ""},
  };
  for (const auto& control : expected) {
    ASSERT_TRUE(seen.contains(control.id)) << control.id;
    EXPECT_EQ(seen[control.id].mapped, control.shown) << "control " << control.id;
    EXPECT_EQ(seen[control.id].inTree, control.shown) << "control " << control.id;
    if (control.id != IDC_USE_MIRROR) {
      EXPECT_EQ(seen[control.id].accessibleName, control.accessibleName) << "control " << control.id;
    }
  }

  EXPECT_EQ(headerTitle, "Tarvik");
  EXPECT_TRUE(closeButton);
  EXPECT_TRUE(closeMapped);
  EXPECT_EQ(headerButtons, 1u);
  EXPECT_TRUE(menuButton);
  EXPECT_EQ(statusText, "Press Connect to download.");
  EXPECT_EQ(iconSizes, (std::vector<std::pair<int, int>>{{32, 32}, {16, 16}}));

  // Centred on the work area, where the window object says, at its size.
  const RECT area = Gtk().WorkArea();
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // For a work area from 0 to 1000 and a width of 400, the left edge is (0 + 1000 - 400) / 2 =
  // 300. The origin is checked separately below, because it comes from the X side and shows that
  // the window really went where its object says.
  EXPECT_EQ(rect.left, (area.left + area.right - width) / 2);
  EXPECT_EQ(rect.top, (area.top + area.bottom - height) / 2);
  EXPECT_EQ(origin.x, rect.left);
  EXPECT_EQ(origin.y, rect.top);
  EXPECT_EQ(allocatedWidth, width);
  EXPECT_EQ(allocatedHeight, height);
  // The handheld's upright screen holds it.
  EXPECT_LE(width, 480);
  EXPECT_LE(height, 640);
}

// Both ways of closing must act as the dialog's OK: the result is IDOK, and the text that was only
// in the control has reached the member.
TEST(GtkScreenTest, CloseButtonsEndWithOneAfterTheDataExchange) {
  const struct {
    const char* name;
    std::function<void(CDialog&)> act;
  } cases[] = {
      {"the header bar's close button", [](CDialog& dlg) { X().Click(CentreOf(Gtk().CloseButtonOf(dlg.m_hWnd))); }},
      {"the window manager's close", [](CDialog& dlg) { X().RequestClose(XidOfDialog(dlg)); }},
  };
  for (const auto& way : cases) {
    SCOPED_TRACE(way.name);
    ProbeDialog dlg;
    const INT_PTR result = Script(dlg)
                               .Then("the dialog on the screen", [&] { return Shown(dlg); },
                                     [&] {
                                       // Changes the control and not the member, so the member can
                                       // hold "Done." afterwards only if the data exchange ran
                                       // while the dialog was ending.
                                       dlg.SetDlgItemText(IDC_STATUS, u"Done.");
                                       way.act(dlg);
                                     })
                               .Run();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_strStatus.Text(), u"Done.");
  }
}

// Counts the widgets that GObject has finalized: an object's data goes only
// then, where a weak reference is told already when the object is destroyed.
void OnWidgetFinalized(gpointer count) { ++*static_cast<int*>(count); }

TEST(GtkScreenTest, EveryControlsWidgetGoesWithItsDialogShownOrNot) {
  ProbeDialog dlg;
  int watched = 0;
  int hidden = 0;
  int finalized = 0;
  const INT_PTR result = Script(dlg)
                             .Then("the dialog on the screen", [&] { return Shown(dlg); },
                                   [&] {
                                     for (const auto& child : dlg.m_hWnd->children) {
                                       GtkWidget* widget = Gtk().WidgetOf(child.get());
                                       // A window object without a widget is not counted, so the
                                       // final comparison covers just the widgets that were given
                                       // the finalizing callback.
                                       if (!widget) continue;
                                       ++watched;
                                       if (!child->visible) ++hidden;
                                       // GObject calls the destroy function with the address of
                                       // the counter when the widget's data is dropped. Each
                                       // widget raises the counter once, and a widget that
                                       // something still references does not raise it.
                                       g_object_set_data_full(G_OBJECT(widget), "finalized-count", &finalized,
                                                              &OnWidgetFinalized);
                                     }
                                     X().Focus(XidOfDialog(dlg));
                                     X().Key("Escape");
                                   })
                             .Run();
  EXPECT_EQ(result, IDCANCEL);
  // What GTK still had queued for the widgets may hold them until it has run.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_GT(hidden, 0) << "the dialog has no control that the template hides, so half the case is missing";
  EXPECT_GT(watched, hidden) << "the dialog shows no control, so half the case is missing";
  EXPECT_EQ(finalized, watched) << "a control's widget outlived its dialog's view";
}

// The counterpart of the close test: the control gets the same new text, but after Escape the
// member must still hold the initial one, which shows that cancelling skipped the data exchange.
TEST(GtkScreenTest, EscapeEndsWithTwoWithoutADataExchange) {
  ProbeDialog dlg;
  const INT_PTR result = Script(dlg)
                             .Then("the dialog on the screen", [&] { return Shown(dlg); },
                                   [&] {
                                     dlg.SetDlgItemText(IDC_STATUS, u"Done.");
                                     // XTest keys go to whichever window has the X input focus, so
                                     // the dialog must be given it before the key is sent.
                                     X().Focus(XidOfDialog(dlg));
                                     X().Key("Escape");
                                   })
                             .Run();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.m_strStatus.Text(), kInitialStatus);
}

// Sets GTK's interface font for as long as it lives.
class InterfaceFont {
 public:
  // Create it before the dialog, so that the dialog is laid out in this font and has gone before
  // the old font returns. GTK's settings are shared by the whole process, so a font left in place
  // would change the sizes that later tests measure.
  explicit InterfaceFont(const char* font) {
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &saved_, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-font-name", font, nullptr);
  }
  ~InterfaceFont() {
    g_object_set(gtk_settings_get_default(), "gtk-font-name", saved_, nullptr);
    g_free(saved_);
  }
  // A copy would share saved_, and both destructors would restore and free the same string.
  InterfaceFont(const InterfaceFont&) = delete;
  InterfaceFont& operator=(const InterfaceFont&) = delete;

 private:
  // Reading the property gives a copy that the caller owns, hence the g_free in the destructor.
  gchar* saved_ = nullptr;
};

// The step measures the three shown controls and the button's font; after the dialog has ended,
// the expected places are worked out from the template and the base units. A fixed font is set so
// that the exact size and family can be compared.
TEST(GtkScreenTest, ControlsKeepTheirTemplatePlacesAtLeastAsTallAsGtkNeedsInTheInterfaceFont) {
  InterfaceFont font("DejaVu Sans 10");
  ProbeDialog dlg;
  struct Placed {
    RECT shown;
    RECT object;
    int natural;
  };
  std::map<int, Placed> placed;
  int labelFontSize = 0;
  std::string labelFamily;
  int measuredAverageWidth = 0;
  int clientWidth = 0;
  int clientHeight = 0;

  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              GtkWidget* client = GTK_WIDGET(Gtk().ClientAreaOf(dlg.m_hWnd));
              clientWidth = gtk_widget_get_allocated_width(client);
              clientHeight = gtk_widget_get_allocated_height(client);
              for (int id : {IDC_STATUS, IDC_CONNECT, IDC_7DAYS}) {
                GtkWidget* widget = WidgetOf(dlg, id);
                int x = 0;
                int y = 0;
                // Takes the widget's top left corner into the client area's coordinates, which are
                // also those of the template and of the window objects, so the three can be
                // compared directly.
                gtk_widget_translate_coordinates(widget, client, 0, 0, &x, &y);
                const int width = gtk_widget_get_allocated_width(widget);
                int minimum = 0;
                int natural = 0;
                // What the widget would ask for without the size it was given.
                int requestWidth = 0;
                int requestHeight = 0;
                gtk_widget_get_size_request(widget, &requestWidth, &requestHeight);
                // The height that the layout requested would count as the widget's own need and
                // hide its natural height. It is lifted for the measurement, with the width kept,
                // and put back at once so that the dialog is left as it was.
                gtk_widget_set_size_request(widget, requestWidth, -1);
                gtk_widget_get_preferred_height_for_width(widget, width, &minimum, &natural);
                gtk_widget_set_size_request(widget, requestWidth, requestHeight);
                placed[id] = Placed{RECT{x, y, x + width, y + gtk_widget_get_allocated_height(widget)},
                                    GetDlgItem(dlg.m_hWnd, id)->rect, std::max(minimum, natural)};
              }
              // What the Connect button's caption is drawn in, and how wide the
              // alphabet is in it.
              GtkWidget* label = gtk_bin_get_child(GTK_BIN(WidgetOf(dlg, IDC_CONNECT)));
              PangoContext* context = gtk_widget_get_pango_context(label);
              const PangoFontDescription* description = pango_context_get_font_description(context);
              labelFontSize = pango_font_description_get_size(description);
              labelFamily = pango_font_description_get_family(description);
              PangoLayout* layout = pango_layout_new(context);
              pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
              int width = 0;
              pango_layout_get_pixel_size(layout, &width, nullptr);
              g_object_unref(layout);
              // Adding 26, half of 52, rounds the average over the 52 letters to the nearest
              // pixel. A width of 400 gives 426 / 52 = 8, where plain division would cut 7.69 down
              // to 7.
              measuredAverageWidth = (width + 26) / 52;
              dlg.EndDialog(IDCANCEL);
            })
      .Run();

  const DialogTemplate& dialogTemplate = MainDialogTemplate();
  const DialogBaseUnits units = Gtk().BaseUnits(dialogTemplate.fontName, dialogTemplate.pointSize);
  // The interface font at its own size, not the template's 8 points.
  EXPECT_EQ(labelFontSize, 10 * PANGO_SCALE);
  EXPECT_EQ(labelFamily, "DejaVu Sans");
  EXPECT_EQ(units.averageCharWidth, measuredAverageWidth) << "in " << labelFamily;
  EXPECT_GT(units.charHeight, units.averageCharWidth);
  // Template places are in dialog units, a quarter of the average character width across and an
  // eighth of the character height down. At an average width of 8 pixels, 7 units across become 14
  // pixels. An id that the template lacks gives an empty rectangle.
  const auto templateRect = [&](int id) {
    for (const DialogItemTemplate& item : dialogTemplate.items) {
      if (item.id == id) return MapDialogRect(units, item.x, item.y, item.cx, item.cy);
    }
    return RECT{};
  };
  // The status box widens for its texts; the template's places stretch with
  // it across its span, and keep the margins left and right of it.
  const RECT client = MapDialogRect(units, 0, 0, dialogTemplate.cx, dialogTemplate.cy);
  const RECT status = templateRect(IDC_STATUS);
  // How many pixels wider the status box is on the screen than the template makes it. The
  // horizontal places expected below are derived from this one measured number.
  const LONG extra = placed[IDC_STATUS].shown.right - placed[IDC_STATUS].shown.left - (status.right - status.left);
  EXPECT_GT(extra, 0) << "the template's box is too narrow for its texts in this font";
  // Left of the box nothing moves, right of it everything moves by the whole extra, and across its
  // span places are scaled. For a box from 10 to 110 that gains 50, x = 5 stays 5, x = 60 becomes
  // 10 + 50 * 150 / 100 = 85, and x = 120 becomes 170.
  const auto stretched = [&](LONG x) {
    if (x <= status.left) return static_cast<double>(x);
    if (x >= status.right) return static_cast<double>(x + extra);
    return status.left + static_cast<double>(x - status.left) * (status.right - status.left + extra) /
                             (status.right - status.left);
  };
  EXPECT_EQ(clientWidth, client.right + extra);
  EXPECT_EQ(placed[IDC_STATUS].shown.left, status.left);
  EXPECT_EQ(clientWidth - placed[IDC_STATUS].shown.right, client.right - status.right);

  for (const DialogItemTemplate& item : dialogTemplate.items) {
    // Only the three shown controls were measured; the hidden ones have no entry and are passed
    // over. The size check after the loop makes sure that none of the three was missed.
    if (!placed.contains(item.id)) continue;
    SCOPED_TRACE(item.id);
    const RECT rect = MapDialogRect(units, item.x, item.y, item.cx, item.cy);
    const Placed& control = placed[item.id];
    // One pixel of difference is allowed because the layout works in whole pixels while the
    // stretched place is a fraction.
    EXPECT_NEAR(control.shown.left, stretched(rect.left), 1.0);
    EXPECT_NEAR(control.shown.right, stretched(rect.right), 1.0);
    EXPECT_EQ(control.shown.bottom - control.shown.top,
              std::max<LONG>(rect.bottom - rect.top, control.natural));
    // A control that grows still covers its template rectangle.
    EXPECT_LE(control.shown.top, rect.top);
    EXPECT_GE(control.shown.bottom, rect.bottom);
    // The window object must report the place that the view really gave the control, including the
    // widening and the added height, because other code reads the place from the object.
    EXPECT_EQ(control.object.left, control.shown.left);
    EXPECT_EQ(control.object.top, control.shown.top);
    EXPECT_EQ(control.object.right, control.shown.right);
    EXPECT_EQ(control.object.bottom, control.shown.bottom);
  }
  EXPECT_EQ(placed.size(), 3u);
  // Below the lowest shown control the client area keeps the margin that the
  // template puts above the highest, Connect; the hidden controls below take none.
  EXPECT_EQ(placed[IDC_CONNECT].shown.top, templateRect(IDC_CONNECT).top);
  // The margin is compared with the template's own top margin above Connect, so it follows the
  // font. The next check shows that the client area ends sooner than the template's, which also
  // holds the hidden controls.
  EXPECT_EQ(clientHeight - placed[IDC_7DAYS].shown.bottom, templateRect(IDC_CONNECT).top);
  EXPECT_LT(clientHeight, client.bottom);
  // Connect grows downwards into the room below it; the status box moves up
  // as far as it must to stay clear of the box below it.
  EXPECT_LE(placed[IDC_CONNECT].shown.bottom, placed[IDC_STATUS].shown.top - 4);
  EXPECT_LE(placed[IDC_STATUS].shown.bottom, placed[IDC_7DAYS].shown.top - 4);
  // Connect needs more than the template's nine units in any theme.
  EXPECT_GT(placed[IDC_CONNECT].natural, MapDialogRect(units, 0, 0, 0, 9).bottom);
}

// How a text sits in an entry: its width in the entry's own layout, and
// whether its beginning and its end lie inside the entry's text area.
struct TextInEntry {
  int textWidth = 0;
  int areaWidth = 0;
  bool beginningShown = false;
  bool endShown = false;
};

TextInEntry MeasureTextIn(GtkWidget* entry) {
  // The text area and the layout offset are both in the entry's coordinates, and the offset
  // includes scrolling. With an area of 200 at x = 8 and a text of 230 scrolled to its end, the
  // text starts at -22: the beginning is cut off, and the end at 208 just fits.
  GdkRectangle area{};
  gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
  int x = 0;
  gtk_entry_get_layout_offsets(GTK_ENTRY(entry), &x, nullptr);
  int width = 0;
  pango_layout_get_pixel_size(gtk_entry_get_layout(GTK_ENTRY(entry)), &width, nullptr);
  return TextInEntry{width, area.width, x >= area.x, x + width <= area.x + area.width};
}

// Two font sizes show that the box follows the font rather than having a fixed width. The first
// count is the largest 32-bit number, with ten digits; the longer text has twenty, must overflow
// the box, and must then show its end, where the digits change.
TEST(GtkScreenTest, TheStatusBoxShowsItsLongestTextsWholeAndTheEndOfALongerOne) {
  const std::u16string longest[] = {u"File 4/4 :Downloaded 4294967295 bytes", u"download from kestrune"};
  const std::u16string longer = u"File 4/4 :Downloaded 18446744073709551615 bytes";
  for (const char* name : {"DejaVu Sans 9", "DejaVu Sans 18"}) {
    SCOPED_TRACE(name);
    InterfaceFont font(name);
    ProbeDialog dlg;
    std::vector<TextInEntry> whole;
    TextInEntry cut;
    int fontSize = 0;
    Script(dlg)
        .Then("the dialog on the screen", [&] { return Shown(dlg); },
              [&] {
                GtkWidget* status = WidgetOf(dlg, IDC_STATUS);
                fontSize = pango_font_description_get_size(
                    pango_context_get_font_description(gtk_widget_get_pango_context(status)));
                for (const std::u16string& text : longest) {
                  // No handler is running during this step, so the text reaches the widget at once
                  // and can be measured on the next line.
                  dlg.SetDlgItemText(IDC_STATUS, text.c_str());
                  whole.push_back(MeasureTextIn(status));
                }
                dlg.SetDlgItemText(IDC_STATUS, longer.c_str());
                cut = MeasureTextIn(status);
                dlg.EndDialog(IDCANCEL);
              })
        .Run();
    // The box's own font is the interface font, unshrunk: the window fits.
    EXPECT_EQ(fontSize, std::atoi(std::strrchr(name, ' ') + 1) * PANGO_SCALE);
    ASSERT_EQ(whole.size(), std::size(longest));
    for (std::size_t index = 0; index < whole.size(); ++index) {
      SCOPED_TRACE(tarvik::ToUtf8(longest[index]));
      EXPECT_GE(whole[index].areaWidth, whole[index].textWidth);
      EXPECT_TRUE(whole[index].beginningShown);
      EXPECT_TRUE(whole[index].endShown);
    }
    // The longest text nearly fills the box: it is not simply wide.
    EXPECT_LE(whole[0].areaWidth, whole[0].textWidth + 8);
    // These three belong together: the text really is too wide, its end is in view, and its
    // beginning is what was given up.
    EXPECT_GT(cut.textWidth, cut.areaWidth);
    EXPECT_TRUE(cut.endShown) << "the count of a text too long for the box";
    EXPECT_FALSE(cut.beginningShown);
  }
}

// Opens one dialog after the other, each with its own font in force for its whole life, and
// compares the client areas. The header bar is left out, as it does not come from the template.
TEST(GtkScreenTest, TheWindowGrowsWithTheInterfaceFont) {
  const char* fonts[] = {"DejaVu Sans 9", "DejaVu Sans 18"};
  std::vector<std::pair<int, int>> clients;
  for (const char* name : fonts) {
    SCOPED_TRACE(name);
    InterfaceFont font(name);
    ProbeDialog dlg;
    Script(dlg)
        .Then("the dialog on the screen", [&] { return Shown(dlg); },
              [&] {
                GtkWidget* client = GTK_WIDGET(Gtk().ClientAreaOf(dlg.m_hWnd));
                clients.emplace_back(gtk_widget_get_allocated_width(client), gtk_widget_get_allocated_height(client));
                dlg.EndDialog(IDCANCEL);
              })
        .Run();
  }
  // The ratios below read both entries, so a dialog that never reached its step must stop the test
  // here.
  ASSERT_EQ(clients.size(), 2u);
  // Twice the font, twice the window, within the rounding of the font's metrics.
  const double widthRatio = static_cast<double>(clients[1].first) / clients[0].first;
  const double heightRatio = static_cast<double>(clients[1].second) / clients[0].second;
  EXPECT_NEAR(widthRatio, 2.0, 0.2) << clients[0].first << " and " << clients[1].first;
  EXPECT_NEAR(heightRatio, 2.0, 0.2) << clients[0].second << " and " << clients[1].second;
}

TEST(GtkScreenTest, AWindowTooLargeForTheWorkAreaShrinksWithItsFontToFit) {
  // In this font the template's client area alone is wider than the screen.
  InterfaceFont font("DejaVu Sans 34");
  const DialogTemplate& dialogTemplate = MainDialogTemplate();
  const DialogBaseUnits units = Gtk().BaseUnits(dialogTemplate.fontName, dialogTemplate.pointSize);
  const RECT area = Gtk().WorkArea();
  // A condition of the test itself: on a screen wide enough for this font nothing would have to
  // shrink, and the checks that follow would prove nothing. The rectangle starts at zero, so its
  // right edge is its width.
  ASSERT_GT(MapDialogRect(units, 0, 0, dialogTemplate.cx, dialogTemplate.cy).right, area.right - area.left);

  ProbeDialog dlg;
  RECT rect{};
  int clientWidth = 0;
  int connectLeft = 0;
  int labelFontSize = 0;
  TextInEntry longest;
  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              dlg.SetDlgItemText(IDC_STATUS, u"File 4/4 :Downloaded 4294967295 bytes");
              longest = MeasureTextIn(WidgetOf(dlg, IDC_STATUS));
              rect = dlg.m_hWnd->rect;
              GtkWidget* client = GTK_WIDGET(Gtk().ClientAreaOf(dlg.m_hWnd));
              clientWidth = gtk_widget_get_allocated_width(client);
              gtk_widget_translate_coordinates(WidgetOf(dlg, IDC_CONNECT), client, 0, 0, &connectLeft, nullptr);
              GtkWidget* label = gtk_bin_get_child(GTK_BIN(WidgetOf(dlg, IDC_CONNECT)));
              labelFontSize = pango_font_description_get_size(
                  pango_context_get_font_description(gtk_widget_get_pango_context(label)));
              dlg.EndDialog(IDCANCEL);
            })
      .Run();

  EXPECT_GE(rect.left, area.left);
  EXPECT_GE(rect.top, area.top);
  EXPECT_LE(rect.right, area.right);
  EXPECT_LE(rect.bottom, area.bottom);
  // Together the two limits say that the font was reduced from 34 points, but not below what the
  // screen calls for.
  EXPECT_LT(labelFontSize, 34 * PANGO_SCALE);
  EXPECT_GT(labelFontSize, 20 * PANGO_SCALE);
  // At the largest font that fits: the window all but fills the work area's width.
  EXPECT_GE(rect.right - rect.left, (area.right - area.left) * 95 / 100);
  // The longest status text is still shown whole in the smaller font.
  EXPECT_GE(longest.areaWidth, longest.textWidth);
  EXPECT_TRUE(longest.beginningShown);
  EXPECT_TRUE(longest.endShown);
  // The layout keeps its proportions: Connect is 7 of the 130 units in.
  EXPECT_NEAR(static_cast<double>(connectLeft) / clientWidth, 7.0 / 130.0, 0.01);
}

// Each step sends one Tab and the next waits for the focus to arrive, so a wrong order shows up as
// a timeout that names the control. The last step shows that the round closes at the status box.
TEST(GtkScreenTest, StatusBoxIsReadOnlyHasTheFocusAndTabFollowsTheTemplateOrder) {
  ProbeDialog dlg;
  bool statusFocused = false;
  bool editable = true;
  std::string textAfterTyping;
  GtkWidget* status = nullptr;

  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              status = WidgetOf(dlg, IDC_STATUS);
              statusFocused = gtk_widget_has_focus(status);
              editable = gtk_editable_get_editable(GTK_EDITABLE(status));
              // The letter and the BackSpace go ahead of the Tab on the same connection. Once the
              // focus has moved, both have been handled, so the text read in the next step shows
              // whether typing could change the box.
              X().Focus(XidOfDialog(dlg));
              X().Key("x");
              X().Key("BackSpace");
              X().Key("Tab");
            })
      .Then("Tab to move the focus to Connect", [&] { return gtk_widget_has_focus(WidgetOf(dlg, IDC_CONNECT)); },
            [&] {
              textAfterTyping = EntryText(status);
              X().Key("Tab");
            })
      .Then("Tab to move the focus to \"7 days long\"", [&] { return gtk_widget_has_focus(WidgetOf(dlg, IDC_7DAYS)); },
            [&] { X().Key("Tab"); })
      // Past the last control Tab comes round to the first, not into the header bar.
      .Then("Tab to bring the focus back to the status box", [&] { return gtk_widget_has_focus(status); },
            [&] { dlg.EndDialog(IDCANCEL); })
      .Run();

  EXPECT_TRUE(statusFocused);
  EXPECT_FALSE(editable);
  EXPECT_EQ(textAfterTyping, "Press Connect to download.");
  EXPECT_EQ(dlg.m_strStatus.Text(), kInitialStatus);
}

TEST(GtkScreenTest, CheckBoxShowsItsObjectsCheckAndOnlyAUserClickReachesTheDialog) {
  ProbeDialog dlg;
  bool activeAfterSetCheck = false;
  std::size_t clicksAfterSetCheck = 0;
  HWND sevenDays = nullptr;

  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              sevenDays = GetDlgItem(dlg.m_hWnd, IDC_7DAYS);
              // Sets the check as a program would. The widget must follow, but no click may be
              // reported: a toggle signal passed on as a click would put "7 days" in the log here.
              SendMessage(sevenDays, BM_SETCHECK, BST_CHECKED, 0);
              activeAfterSetCheck = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(WidgetOf(dlg, IDC_7DAYS)));
              clicksAfterSetCheck = dlg.log.size();
              X().Click(CentreOf(WidgetOf(dlg, IDC_7DAYS)));
            })
      .Then("the click on \"7 days long\"", [&] { return dlg.Logged("7 days"); },
            [&] {
              // The box was checked by the message, so the user's click turns it off again. This
              // tells a real toggle from a click that merely sets the check.
              EXPECT_EQ(sevenDays->check, BST_UNCHECKED);
              EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(WidgetOf(dlg, IDC_7DAYS))));
              dlg.EndDialog(IDCANCEL);
            })
      .Run();

  EXPECT_TRUE(activeAfterSetCheck);
  EXPECT_EQ(clicksAfterSetCheck, 0u);
  EXPECT_EQ(dlg.log, std::vector<std::string>{"7 days"});
}

// The box runs its own loop inside Connect's handler, while other input from the user is held
// back. The test needs the script's steps to go on in that loop, and a real pointer click to reach
// the box's OK.
TEST(GtkScreenTest, MessageBoxDuringAHandlerIsModalToTheDialogAndTakesInput) {
  ProbeDialog dlg;
  // The application's main window serves as the owner of the message box. The pointer is cleared
  // after Run, because the dialog is a local of this test.
  test_application.m_pMainWnd = &dlg;
  int answer = 0;
  dlg.onConnect = [&] { answer = AfxMessageBox(u"InternetConnect failed: 12029"); };

  GtkWidget* box = nullptr;
  GtkWindow* transientFor = nullptr;
  GtkWindow* dialogWindow = nullptr;
  unsigned long xTransientFor = 0;
  unsigned long dialogXid = 0;
  std::string title;
  std::string text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool modal = false;
  bool handlerRunning = false;

  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] { X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT))); })
      .Then("the message box on the screen",
            [&] {
              // Waits for the OK button as well as for the window, and for the X server to list
              // the box, because the action clicks at the button's place on the screen.
              box = OpenMessageBox();
              GtkWidget* ok = box ? gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK) : nullptr;
              if (!ok || !gtk_widget_get_mapped(ok)) return false;
              const auto shown = X().ShownWindowsOf(static_cast<int>(getpid()));
              return std::find(shown.begin(), shown.end(), XidOf(gtk_widget_get_window(box))) != shown.end();
            },
            [&] {
              // The owner is read twice, from GTK and from the X server. The second is what a
              // window manager goes by to keep the box above the dialog.
              transientFor = gtk_window_get_transient_for(GTK_WINDOW(box));
              dialogWindow = GTK_WINDOW(WindowOf(dlg));
              dialogXid = XidOfDialog(dlg);
              xTransientFor = X().TransientFor(XidOf(gtk_widget_get_window(box)));
              title = gtk_window_get_title(GTK_WINDOW(box));
              text = PropertyText(box, "text");
              g_object_get(box, "message-type", &type, nullptr);
              modal = gtk_window_get_modal(GTK_WINDOW(box));
              handlerRunning = Gtk().HandlerRunning();
              // The user's click on the box's OK must get through while Connect's handler runs.
              X().Click(CentreOf(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK)));
            })
      .Then("the handler to go on once the box is dismissed", [&] { return dlg.Logged("connect ends"); },
            [&] { dlg.EndDialog(IDCANCEL); })
      .Run();
  test_application.m_pMainWnd = nullptr;

  EXPECT_EQ(transientFor, dialogWindow);
  EXPECT_NE(dialogWindow, nullptr);
  EXPECT_EQ(xTransientFor, dialogXid);
  EXPECT_EQ(title, "GtkScreenTests");
  EXPECT_EQ(text, "InternetConnect failed: 12029");
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  EXPECT_TRUE(modal);
  EXPECT_TRUE(handlerRunning);
  EXPECT_EQ(answer, IDOK);
}

// The handler blocks for several hundred milliseconds without returning to the main loop. Its
// texts must still be drawn, at a limited pace, while a click made in the meantime waits its turn
// and reaches the dialog only after the handler has returned.
TEST(GtkScreenTest, BusyHandlerDrawsItsTextsAndTheUserInputWaitsUntilItReturns) {
  ProbeDialog dlg;
  struct Drawn {
    std::string text;
    bool busy;
  };
  std::vector<Drawn> drawn;
  std::size_t heldAtEnd = 0;
  bool clickedDuringHandler = true;
  int checkAfterClick = BST_UNCHECKED;
  int pausesInBurst = 0;
  milliseconds burstTime{0};

  dlg.onConnect = [&] {
    for (int step = 1; step <= 6; ++step) {
      // Builds the text from a single character, which works while step is one digit; the loop
      // goes from 1 to 6.
      const std::u16string text = u"Step " + std::u16string(1, static_cast<char16_t>(u'0' + step));
      dlg.SetDlgItemText(IDC_STATUS, text.c_str());
      // A click of the user's arrives in the middle of the work.
      if (step == 2) X().Click(CentreOf(WidgetOf(dlg, IDC_7DAYS)));
      std::this_thread::sleep_for(milliseconds(40));
    }
    // A text every millisecond or so is drawn only now and then.
    const std::size_t before = Gtk().DrawPauses();
    const auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
      dlg.SetDlgItemText(IDC_STATUS, (i % 2) ? u"odd" : u"even");
      std::this_thread::sleep_for(milliseconds(1));
    }
    // The real time is measured because each sleep of 1 ms may take longer. The limit on the
    // number of pauses is worked out from this, not from the nominal 200 ms.
    burstTime = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    pausesInBurst = static_cast<int>(Gtk().DrawPauses() - before);
    dlg.SetDlgItemText(IDC_STATUS, u"Done.");
    // Read before the handler returns, since the held input is delivered after that. A click is a
    // press and a release, so at least two events are expected.
    heldAtEnd = Gtk().HeldInputCount();
    clickedDuringHandler = dlg.Logged("7 days");
  };

  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              // Connected after the entry's own drawing, so a record means that the text was
              // drawn. Returning FALSE lets the signal go on. The plus sign turns the lambda,
              // which captures nothing, into the plain function pointer that GLib takes.
              g_signal_connect_after(WidgetOf(dlg, IDC_STATUS), "draw",
                                     G_CALLBACK(+[](GtkWidget* entry, cairo_t*, gpointer data) -> gboolean {
                                       static_cast<std::vector<Drawn>*>(data)->push_back(
                                           Drawn{EntryText(entry), Gtk().HandlerRunning()});
                                       return FALSE;
                                     }),
                                     &drawn);
              X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT)));
            })
      .Then("the held click on \"7 days long\"", [&] { return dlg.Logged("7 days"); },
            [&] {
              checkAfterClick = GetDlgItem(dlg.m_hWnd, IDC_7DAYS)->check;
              dlg.EndDialog(IDCANCEL);
            })
      .Run();

  EXPECT_EQ(dlg.log, (std::vector<std::string>{"connect begins", "connect ends", "7 days"}));
  EXPECT_FALSE(clickedDuringHandler);
  EXPECT_GE(heldAtEnd, 2u) << "the press and the release wait in order";
  EXPECT_EQ(checkAfterClick, BST_CHECKED);

  // A set, because one text may be drawn more than once. Only draws made while the handler ran
  // count, so texts drawn late, after it had returned, cannot satisfy the check.
  std::set<std::string> stepsDrawnWhileBusy;
  for (const Drawn& draw : drawn) {
    if (draw.busy && draw.text.starts_with("Step ")) stepsDrawnWhileBusy.insert(draw.text);
  }
  EXPECT_GE(stepsDrawnWhileBusy.size(), 4u) << "of six steps 40 ms apart";
  EXPECT_GE(pausesInBurst, 2);
  // At most one pause in 30 ms, plus one for a pause at the start of the burst: 240 ms would allow
  // 240 / 30 + 1 = 9.
  EXPECT_LE(pausesInBurst, static_cast<int>(burstTime.count() / 30) + 1)
      << pausesInBurst << " pauses to draw in " << burstTime.count() << " ms";
}

// The header bar's subtitle of the dialog's window.
std::string SubtitleOf(CDialog& dialog) {
  // The title bar is found from a control upwards. A bar of another type, or one without a
  // subtitle, gives an empty string rather than a null pointer, which std::string could not take.
  GtkWidget* window = gtk_widget_get_toplevel(WidgetOf(dialog, IDC_STATUS));
  GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window));
  const char* subtitle = GTK_IS_HEADER_BAR(bar) ? gtk_header_bar_get_subtitle(GTK_HEADER_BAR(bar)) : nullptr;
  return subtitle ? subtitle : "";
}

TEST(GtkScreenTest, TheSubtitleTellsTheOrbitDataAgeOnceConnectsHandlerHasEnded) {
  tarvik::test::TemporaryFolder folder;
  tarvik::test::ScopedEnvironment environment;
  const std::filesystem::path handheld = folder.Path() / "HANDHELD";
  std::filesystem::create_directories(handheld / "Application Data/Global Locate/Gpsct");
  std::filesystem::create_directories(handheld / "Application Data/Global Locate/Lto Manager");
  // Points the device folder at the temporary one before the dialog opens. The folders exist but
  // the data file does not yet, so the first subtitle must say that there is no orbit data.
  environment.Set("TARVIK_DEVICE_ROOT", handheld.string());

  ProbeDialog dlg;
  std::string before;
  std::string during;
  std::string after;
  dlg.onConnect = [&] {
    // The file appears while the handler runs. The subtitle read on the next line must still be
    // the old one, as the age is looked up again only when the handler has ended.
    tarvik::test::WriteFile(handheld / "Application Data/Global Locate/Gpsct/lto.dat", "orbit");
    during = SubtitleOf(dlg);
  };
  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              before = SubtitleOf(dlg);
              X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT)));
            })
      .Then("Connect's handler has ended", [&] { return dlg.Logged("connect ends"); },
            [&] {
              after = SubtitleOf(dlg);
              dlg.EndDialog(IDCANCEL);
            })
      .Run();
  EXPECT_EQ(before, "HANDHELD \u00b7 no orbit data");
  EXPECT_EQ(during, before);
  EXPECT_EQ(after, "HANDHELD \u00b7 data less than a minute old");
}

// An action from assistive technology must answer without waiting for the handler. The handler
// here makes a second request for itself, which must be accepted, must not run inside the first,
// and must run afterwards.
TEST(GtkScreenTest, AccessibilityActionsReturnAtOnceAndRunInTurnWhileTheDialogIsBusy) {
  ProbeDialog dlg;
  AtkAction* connect = nullptr;
  gboolean firstAnswer = FALSE;
  gboolean secondAnswer = FALSE;
  // 99 is a length that the log does not reach in this test, so a step that never ran cannot pass
  // for the expected 0 or 1.
  std::size_t loggedWhenAnswered = 99;
  std::size_t loggedAfterSecond = 99;
  bool busyBefore = true;
  bool busyAfter = true;
  std::vector<bool> busyDuring;

  dlg.onConnect = [&] {
    busyDuring.push_back(HasState(WindowOf(dlg), ATK_STATE_BUSY));
    // Only the first run asks for another. Without this return each run would start the next, and
    // the log would not stop at four entries.
    if (busyDuring.size() > 1) return;
    // A second action arrives while the handler runs, as it would in a
    // drawing pause, and the main loop then turns.
    secondAnswer = atk_action_do_action(connect, 0);
    loggedAfterSecond = dlg.log.size();
    // Twenty turns that do not block give a queued action every chance to start too early. If it
    // did, a second "connect begins" would come before the first "connect ends".
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  };

  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              connect = ATK_ACTION(gtk_widget_get_accessible(WidgetOf(dlg, IDC_CONNECT)));
              busyBefore = HasState(WindowOf(dlg), ATK_STATE_BUSY);
              firstAnswer = atk_action_do_action(connect, 0);
              loggedWhenAnswered = dlg.log.size();
            })
      .Then("both runs", [&] { return dlg.log.size() == 4; },
            [&] {
              busyAfter = HasState(WindowOf(dlg), ATK_STATE_BUSY);
              dlg.EndDialog(IDCANCEL);
            })
      .Run();

  EXPECT_TRUE(firstAnswer);
  EXPECT_TRUE(secondAnswer);
  EXPECT_EQ(loggedWhenAnswered, 0u) << "the handler ran inside the action";
  EXPECT_EQ(loggedAfterSecond, 1u) << "a run started inside the first";
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"connect begins", "connect ends", "connect begins", "connect ends"}));
  EXPECT_FALSE(busyBefore);
  EXPECT_EQ(busyDuring, (std::vector<bool>{true, true}));
  EXPECT_FALSE(busyAfter);
}

TEST(GtkScreenTest, MessageBoxNamesItselfByItsCaption) {
  ProbeDialog dlg;
  test_application.m_pMainWnd = &dlg;
  dlg.onConnect = [&] { AfxMessageBox(u"HTTP status 500"); };
  std::string name;
  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] { X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT))); })
      .Then("the message box on the screen", [&] { return OpenMessageBox() != nullptr; },
            [&] {
              GtkWidget* box = OpenMessageBox();
              name = atk_object_get_name(gtk_widget_get_accessible(box));
              // Answers the box through GTK instead of with a click, as this test is about its
              // name and not its input. The handler can then return and the dialog can be ended.
              gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            })
      .Then("the handler to end", [&] { return dlg.Logged("connect ends"); }, [&] { dlg.EndDialog(IDCANCEL); })
      .Run();
  test_application.m_pMainWnd = nullptr;
  EXPECT_EQ(name, "GtkScreenTests");
}

// During a handler the window objects change at once, while the widgets follow at the drawing
// pace. The test needs the last change to fall inside a drawing interval, so that it can show that
// the handler's end applies what was still waiting.
TEST(GtkScreenTest, ChangesDuringAHandlerReachTheWidgetsAtTheDrawingPaceAndTheLastAlways) {
  ProbeDialog dlg;
  struct Applied {
    std::string text;
    Clock::time_point at;
  };
  std::vector<Applied> applied;
  int changesMade = 0;
  bool objectReadAtOnce = true;
  bool widgetWasBehind = false;
  bool lastTextBehindAtReturn = false;
  bool checkBehindAtReturn = false;

  dlg.onConnect = [&] {
    GtkWidget* status = WidgetOf(dlg, IDC_STATUS);
    const auto start = Clock::now();
    std::size_t pauses = Gtk().DrawPauses();
    // Changes go on for a while, and until one has just been drawn, so that the last text
    // comes well within the drawing interval.
    while (Clock::now() - start < milliseconds(300) || Gtk().DrawPauses() == pauses) {
      // The count is taken before the change, so the loop condition can tell whether this very
      // change led to a drawing pause.
      pauses = Gtk().DrawPauses();
      const std::string text = "Count " + std::to_string(++changesMade);
      dlg.SetDlgItemText(IDC_STATUS, std::u16string(text.begin(), text.end()).c_str());
      // The window object, and so the data exchange, has the new text at once.
      if (dlg.GetDlgItemText(IDC_STATUS) != CString(std::u16string(text.begin(), text.end()).c_str())) {
        objectReadAtOnce = false;
      }
      if (EntryText(status) != text) widgetWasBehind = true;
      // Sleeps only if nothing was drawn. After a drawing pause the loop goes straight to its
      // condition, so once 300 ms are over "Last" is set right behind a draw and must wait.
      if (Gtk().DrawPauses() == pauses) std::this_thread::sleep_for(milliseconds(1));
    }
    dlg.SetDlgItemText(IDC_STATUS, u"Last");
    SendMessage(GetDlgItem(dlg.m_hWnd, IDC_7DAYS), BM_SETCHECK, BST_CHECKED, 0);
    // Both values are read before the handler returns. If the widgets already had the changes, the
    // test would not show that the return is what applies them.
    lastTextBehindAtReturn = EntryText(status) != "Last";
    checkBehindAtReturn = !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(WidgetOf(dlg, IDC_7DAYS)));
  };

  std::string textAfterReturn;
  bool checkAfterReturn = false;
  bool outsideAppliedAtOnce = false;
  Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] {
              g_signal_connect(WidgetOf(dlg, IDC_STATUS), "changed",
                               G_CALLBACK(+[](GtkEditable* entry, gpointer data) {
                                 auto* list = static_cast<std::vector<Applied>*>(data);
                                 const std::string text = EntryText(GTK_WIDGET(entry));
                                 // Setting a text empties the entry first.
                                 if (!text.empty() && (list->empty() || list->back().text != text)) {
                                   list->push_back(Applied{text, Clock::now()});
                                 }
                               }),
                               &applied);
              X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT)));
            })
      .Then("the handler's end", [&] { return dlg.Logged("connect ends"); },
            [&] {
              textAfterReturn = EntryText(WidgetOf(dlg, IDC_STATUS));
              checkAfterReturn = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(WidgetOf(dlg, IDC_7DAYS)));
              // No handler runs now: the view follows at once.
              dlg.SetDlgItemText(IDC_STATUS, u"Idle");
              outsideAppliedAtOnce = EntryText(WidgetOf(dlg, IDC_STATUS)) == "Idle";
              dlg.EndDialog(IDCANCEL);
            })
      .Run();

  EXPECT_TRUE(objectReadAtOnce);
  EXPECT_TRUE(widgetWasBehind);
  EXPECT_TRUE(lastTextBehindAtReturn) << "the last text came within the drawing interval";
  EXPECT_TRUE(checkBehindAtReturn);
  EXPECT_EQ(textAfterReturn, "Last");
  EXPECT_TRUE(checkAfterReturn);
  EXPECT_TRUE(outsideAppliedAtOnce);

  // The counts that reached the widget while the handler ran, 30 ms apart at least.
  std::vector<Applied> counts;
  // Keeps only the counts, because "Last" and "Idle" are applied outside the drawing pace and may
  // follow a count more closely than 30 ms.
  for (const Applied& change : applied) {
    if (change.text.starts_with("Count ")) counts.push_back(change);
  }
  ASSERT_GE(counts.size(), 3u) << "the count grows on the screen while the handler runs";
  // There must be more than five changes for each one that was shown, which proves that texts were
  // really skipped and not just made slowly.
  EXPECT_GT(changesMade, static_cast<int>(counts.size()) * 5);
  for (std::size_t i = 1; i < counts.size(); ++i) {
    // The monotonic clock of GLib and the steady clock differ by rounding at most.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(counts[i].at - counts[i - 1].at).count(), 29'000)
        << counts[i - 1].text << " then " << counts[i].text;
  }
  // The end of the list gives the order: "Last" was applied when the handler returned, and "Idle"
  // after it. The size check comes before the entry next to the last is read.
  EXPECT_EQ(applied.back().text, "Idle");
  ASSERT_GE(applied.size(), 2u);
  EXPECT_EQ(applied[applied.size() - 2].text, "Last");
}

// A loopback port that takes connections and never says a word.
class SilentServer {
 public:
  // Nothing accepts the connections: the kernel completes them from the listen queue, so a client
  // can connect and send but gets no answer. Port zero lets the kernel choose a free port, which
  // getsockname then reads. If a call fails, Port() stays 0, which the tests check first.
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(listener_, 8) == 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() {
    if (listener_ >= 0) close(listener_);
  }
  INTERNET_PORT Port() const { return port_; }

 private:
  int listener_ = -1;
  INTERNET_PORT port_ = 0;
};

// Sends a request to the silent server and waits for its reply as the
// program does; the error that ended the wait.
DWORD RequestThatStalls(INTERNET_PORT port) {
  HINTERNET session = InternetOpenW(u"GtkScreenTests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnectW(session, u"127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestW(connection, u"GET", u"/stalls", nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
  DWORD error = ERROR_SUCCESS;
  // The error is read at once, because the closing calls below may set another. A request that
  // succeeded would return ERROR_SUCCESS, which no caller here expects.
  if (!HttpSendRequestW(request, nullptr, 0, nullptr, 0)) error = GetLastError();
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
  InternetCloseHandle(session);
  return error;
}

TEST(GtkScreenTest, WaitForAStalledServerAnswersPingsAndKeepsKeysFromTheBoxThatFollows) {
  SilentServer server;
  ASSERT_NE(server.Port(), 0);
  // These limits let the request time out well within the ten seconds that the script waits for
  // the failure box. They apply to the whole process and are reset after Run.
  tarvik::inet::SetTimeoutsForTesting(milliseconds(5000), milliseconds(1500));
  ProbeDialog dlg;
  DWORD error = ERROR_SUCCESS;
  std::vector<bool> pings;
  std::size_t heldBeforeBox = 0;
  std::thread user;

  dlg.onConnect = [&] {
    // The window's id and the display's name are fetched here, on GTK's thread. The other thread
    // gets plain values and opens its own X connection, so it touches no GTK object.
    const unsigned long window = XidOfDialog(dlg);
    const std::string display = gdk_display_get_name(Gtk().Display());
    // The user, on a connection of their own: the window manager pings the
    // window while the request stalls, then a key is pressed.
    user = std::thread([&pings, window, display] {
      XClient client(display);
      // Lets the request get under way first. The pings and the key then fall in the wait for the
      // reply, which is the part being tested.
      std::this_thread::sleep_for(milliseconds(200));
      for (int i = 0; i < 3; ++i) pings.push_back(client.Ping(window, milliseconds(1000)));
      client.Key("Escape");
    });
    error = RequestThatStalls(server.Port());
    // The join ends the other thread's use of pings, so the test may read them later without a
    // lock. It also makes sure that the key was sent before the held input is counted.
    user.join();
    heldBeforeBox = Gtk().HeldInputCount();
    AfxMessageBox(u"HttpSendRequest failed", MB_OK | MB_ICONEXCLAMATION);
  };

  bool boxUpAfterKey = false;
  const INT_PTR result = Script(dlg)
      .Then("the dialog on the screen", [&] { return Shown(dlg); },
            [&] { X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT))); })
      .Then("the failure box", [&] { return OpenMessageBox() != nullptr; }, [] {})
      .Then("a moment with the box up", [start = std::optional<Clock::time_point>()]() mutable {
              // The start time lives in the lambda itself and is set at the first poll. The step
              // therefore waits half a second from when the box was found, long enough for a key
              // that got through to have dismissed it.
              if (!start) start = Clock::now();
              return Clock::now() - *start > milliseconds(500);
            },
            [&] {
              boxUpAfterKey = OpenMessageBox() != nullptr;
              if (boxUpAfterKey) {
                gtk_dialog_response(GTK_DIALOG(OpenMessageBox()), GTK_RESPONSE_OK);
              } else {
                // The key went to the box; nothing else would end the dialog.
                dlg.EndDialog(kTimedOut);
              }
            })
      .Run();
  tarvik::inet::ResetTimeoutsForTesting();
  // Destroying a std::thread that is still joinable would terminate the whole test program, so it
  // is joined here if the handler did not get that far.
  if (user.joinable()) user.join();

  EXPECT_EQ(error, ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(pings, (std::vector<bool>{true, true, true}));
  EXPECT_GE(heldBeforeBox, 1u) << "the key waits in the held queue";
  EXPECT_TRUE(boxUpAfterKey) << "the key pressed during the wait dismissed the box";
  // The Escape went to the dialog once its handler had returned, and ended it.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"connect begins", "connect ends"}));
}

// Once the user has closed the window, everything the handler still does must return at once: the
// waiting request, the box after it and a further request. The dialog then ends as cancelled, with
// no second run and no data exchange.
TEST(GtkScreenTest, CloseDuringAStalledWaitEndsTheRunAtOnceWithoutABox) {
  SilentServer server;
  ASSERT_NE(server.Port(), 0);
  const struct {
    const char* name;
    std::function<void(CDialog&)> close;
  } ways[] = {
      {"the window manager's close", [](CDialog& dlg) { X().RequestClose(XidOfDialog(dlg)); }},
      {"a pointer click on the close button", [](CDialog& dlg) { X().Click(CentreOf(Gtk().CloseButtonOf(dlg.m_hWnd))); }},
      // What an accessibility action on the button does, from inside GTK.
      {"the close button's own click", [](CDialog& dlg) { gtk_button_clicked(GTK_BUTTON(Gtk().CloseButtonOf(dlg.m_hWnd))); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Only the close can end this wait within the test's time.
    tarvik::inet::SetTimeoutsForTesting(milliseconds(60000), milliseconds(60000));
    ProbeDialog dlg;
    DWORD first = ERROR_SUCCESS;
    DWORD second = ERROR_SUCCESS;
    int boxAnswer = 0;
    dlg.onConnect = [&] {
      first = RequestThatStalls(server.Port());
      // Comes after the close, so no box may be shown. The variable starts at 0, which tells an
      // answer of IDOK from a call that was never reached.
      boxAnswer = AfxMessageBox(u"HttpSendRequest failed", MB_OK | MB_ICONEXCLAMATION);
      second = RequestThatStalls(server.Port());
    };

    const INT_PTR result = Script(dlg)
                               .Then("the dialog on the screen", [&] { return Shown(dlg); },
                                     [&] { X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT))); })
                               // The script's steps run in the wait's drawing pauses.
                               .Then("the request waiting", [&] { return Gtk().HandlerRunning(); },
                                     [&] { way.close(dlg); })
                               .Run();
    tarvik::inet::ResetTimeoutsForTesting();
    // The request to end is kept for the whole process. It is read first and then cleared, or the
    // next way of closing, and later tests, would start with a run that has already been asked to
    // end.
    const bool ended = tarvik::EndRequested();
    tarvik::ResetEndForTesting();

    EXPECT_TRUE(ended);
    // Not IDOK: the close never ran the dialog's OK inside the running handler.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(first, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(boxAnswer, IDOK) << "the box is not shown, and answers as dismissed";
    EXPECT_EQ(second, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"connect begins", "connect ends"}));
    EXPECT_EQ(dlg.m_strStatus.Text(), kInitialStatus) << "the dialog took its data";
  }
}

TEST(GtkScreenTest, ClickOnTheCloseButtonWhileAMessageBoxIsUpEndsTheRun) {
  ProbeDialog dlg;
  bool closeUncovered = false;
  dlg.onConnect = [&] { AfxMessageBox(u"HttpSendRequest failed", MB_OK | MB_ICONEXCLAMATION); };
  const INT_PTR result =
      Script(dlg)
          .Then("the dialog on the screen", [&] { return Shown(dlg); },
                [&] { X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT))); })
          .Then("the box on the screen", [&] { return OpenMessageBox() && gtk_widget_get_mapped(OpenMessageBox()); },
                [&] {
                  // The box must leave the button to the pointer for the click to mean anything.
                  GdkRectangle box{};
                  // The extents include the window manager's frame and are in screen coordinates,
                  // like the centre of the close button, so the two can be compared.
                  gdk_window_get_frame_extents(gtk_widget_get_window(OpenMessageBox()), &box);
                  const Point close = CentreOf(Gtk().CloseButtonOf(dlg.m_hWnd));
                  // The right and bottom edges are outside the box: one that is 100 wide at x = 50
                  // covers 50 to 149, so a button centre at 150 is uncovered.
                  closeUncovered = close.x < box.x || close.x >= box.x + box.width || close.y < box.y ||
                                   close.y >= box.y + box.height;
                  X().Click(close);
                })
          .Run();
  const bool ended = tarvik::EndRequested();
  tarvik::ResetEndForTesting();

  EXPECT_TRUE(closeUncovered);
  EXPECT_TRUE(ended);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(OpenMessageBox(), nullptr);
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"connect begins", "connect ends"}));
}

TEST(GtkScreenTest, APressOnTheCloseButtonDuringAHandlerEndsTheRunOnlyWhenReleasedOnIt) {
  // Where the pointer's button goes up, and whether that is still during the handler.
  const struct {
    const char* name;
    bool releaseOnTheButton;
    bool releaseInHandler;
    bool runEnds;
    INT_PTR result;
  } cases[] = {
      {"released off the button", false, true, false, IDCANCEL},
      {"released on it", true, true, true, IDCANCEL},
      // Outside a run the close button is the dialog's OK, as ever.
      {"released on it once the handler has returned", true, false, false, IDOK},
  };
  for (const auto& release : cases) {
    SCOPED_TRACE(release.name);
    ProbeDialog dlg;
    bool endedInHandler = false;
    // Worked out when it is called, since the widgets have no place on the screen until the dialog
    // is shown.
    const auto releasePoint = [&] {
      return CentreOf(release.releaseOnTheButton ? Gtk().CloseButtonOf(dlg.m_hWnd) : WidgetOf(dlg, IDC_STATUS));
    };
    dlg.onConnect = [&] {
      X().Press(CentreOf(Gtk().CloseButtonOf(dlg.m_hWnd)));
      // Drawing pauses, in which the gate reads the pointer's input.
      for (int step = 0; step < 10 && !tarvik::EndRequested(); ++step) {
        // The release comes after four sleeps of 40 ms, so the press has had several drawing
        // pauses in which to be read by itself. The loop runs on for up to six more steps, and
        // stops as soon as the end is requested.
        if (step == 4 && release.releaseInHandler) X().Release(releasePoint());
        // The text changes at every step so that there is something to draw; the pauses made for
        // drawing are when pending input is read.
        dlg.SetDlgItemText(IDC_STATUS, step % 2 ? u"odd" : u"even");
        std::this_thread::sleep_for(milliseconds(40));
      }
      endedInHandler = tarvik::EndRequested();
    };
    // A named script, because the cases need different last steps: a release after the handler, an
    // end made by the test, or none where the run itself ends the dialog.
    Script script(dlg);
    script.Then("the dialog on the screen", [&] { return Shown(dlg); },
                [&] { X().Click(CentreOf(WidgetOf(dlg, IDC_CONNECT))); });
    // A run that ends ends the dialog; else the test does, or the release's click.
    if (!release.releaseInHandler) {
      // The press was made during the handler and the release comes after it. Together they are an
      // ordinary click on the close button, which ends the dialog with IDOK, so no EndDialog is
      // needed.
      script.Then("the handler's end", [&] { return dlg.Logged("connect ends"); }, [&] { X().Release(releasePoint()); });
    } else if (!release.runEnds) {
      script.Then("the handler's end", [&] { return dlg.Logged("connect ends"); }, [&] { dlg.EndDialog(IDCANCEL); });
    }
    const INT_PTR result = script.Run();
    const bool ended = tarvik::EndRequested();
    tarvik::ResetEndForTesting();

    EXPECT_EQ(endedInHandler, release.runEnds);
    EXPECT_EQ(ended, release.runEnds);
    EXPECT_EQ(result, release.result);
  }
}

TEST(GtkScreenTest, DroppingAWindowThatNeverHadAViewIsHarmless) {
  const DialogTemplate& dialogTemplate = MainDialogTemplate();
  // Builds the window objects alone, with base units given by hand and no modal loop. Their view
  // pointer is therefore null, and DestroyWindow must cope with that.
  HWND objects = CreateDialogObjects(dialogTemplate, nullptr, nullptr, DialogBaseUnits{6, 13});
  ASSERT_EQ(objects->view, nullptr);
  DestroyWindow(objects);
  EXPECT_FALSE(IsWindow(objects));
}

}  // namespace

// The order matters: the private server starts first, the environment then points GTK at it, and
// only then is the screen opened. The server is the first of these objects to be created and so
// the last to be destroyed, after the clients that are connected to it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  tarvik::test::XvfbServer xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "cannot start a private X server: %s\n", xvfb.Error().c_str());
    return 1;
  }
  // GDK reads these variables when it opens its display, so they must be set before
  // GtkScreen::Open.
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // GTK would take a compositor's default socket in the runtime folder over the private server.
  setenv("GDK_BACKEND", "x11", 1);
  // No session bus or settings daemon runs beside the private server.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);

  std::unique_ptr<GtkScreen> screen = GtkScreen::Open("tarvik-gtk-tests");
  if (!screen) {
    std::fprintf(stderr, "cannot open the private display %s\n", xvfb.Display().c_str());
    return 1;
  }
  XClient x(xvfb.Display());
  gtk_screen = screen.get();
  x_client = &x;
  // Makes this screen the one that dialogs and message boxes open on. The tests call the framework
  // as a program would and do not pass a screen.
  SetCurrentScreen(screen.get());

  const int result = RUN_ALL_TESTS();

  // The current screen is cleared before the object is destroyed, so the framework does not keep a
  // pointer to a screen that is gone.
  SetCurrentScreen(nullptr);
  screen.reset();
  return result;
}
