// The message box on the GTK screen: the text as its primary text, the platform's
// explanation of the failure below it and as its accessible description, the caption as
// its title. The box is opened by the framework's AfxMessageBox, as Tarvik's code opens it.
#include "platform/framework/framework.h"
#include "platform/gtk/gtk_screen.h"
#include "tests/gtk/widget_probe.h"
#include "platform/inet/failure_words.h"
#include "platform/windows/failure_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarvik::test::OpenMessageBox;
using tarvik::test::PropertyText;

// What the open box showed, read from inside its own modal loop.
struct SeenBox {
  bool seen = false;
  std::string title;
  std::string text;
  std::string secondaryText;
  bool secondaryShown = false;
  std::string description;
};

// Whether a label in the box's message area shows this text on the screen.
bool LabelShows(GtkWidget* box, const std::string& text) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  bool shown = false;
  for (GList* item = children; item; item = item->next) {
    auto* child = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_LABEL(child) && gtk_widget_get_mapped(child) && text == gtk_label_get_text(GTK_LABEL(child))) {
      shown = true;
    }
  }
  g_list_free(children);
  return shown;
}

// Shows the box through AfxMessageBox, reads it once it is on the screen and presses OK.
SeenBox ShowAndRead(const char16_t* message) {
  SeenBox seen;
  const guint poll = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        GtkWidget* box = OpenMessageBox();
        if (!box) return G_SOURCE_CONTINUE;
        auto* result = static_cast<SeenBox*>(data);
        result->seen = true;
        result->title = gtk_window_get_title(GTK_WINDOW(box));
        result->text = PropertyText(box, "text");
        result->secondaryText = PropertyText(box, "secondary-text");
        result->secondaryShown = !result->secondaryText.empty() && LabelShows(box, result->secondaryText);
        const char* description = atk_object_get_description(gtk_widget_get_accessible(box));
        result->description = description ? description : "";
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      &seen);
  const int answer = AfxMessageBox(message);
  if (!seen.seen) g_source_remove(poll);
  EXPECT_EQ(answer, IDOK);
  return seen;
}

TEST(GtkMessageBoxTest, ShowsTheTextThenTheExplanationAsSecondaryTextAndDescription) {
  tarvik::inet::NetworkFailure connect;
  connect.host = "127.0.0.1";
  connect.port = 9;
  RecordFailure(tarvik::inet::NetworkFailureRecord(12029, connect));

  const SeenBox box = ShowAndRead(u"HttpSendRequest failed: 12029");
  ASSERT_TRUE(box.seen) << "the box never showed";
  const std::string explanation =
      "Could not connect to 127.0.0.1:9. It is not accepting connections or cannot be reached; check the network "
      "connection, then try again.";
  EXPECT_EQ(box.text, "HttpSendRequest failed: 12029");
  EXPECT_EQ(box.secondaryText, explanation);
  EXPECT_TRUE(box.secondaryShown) << "the secondary text is on the screen";
  EXPECT_EQ(box.description, explanation);
  EXPECT_EQ(box.title, "GtkScreenTests");
}

TEST(GtkMessageBoxTest, WithoutAnExplanationTheBoxHasNoSecondaryText) {
  SetLastError(ERROR_SUCCESS);
  const SeenBox box = ShowAndRead(u"Failed to open WinInet");
  ASSERT_TRUE(box.seen) << "the box never showed";
  EXPECT_EQ(box.text, "Failed to open WinInet");
  EXPECT_EQ(box.secondaryText, "");
  EXPECT_EQ(box.description, "");
}

}  // namespace
