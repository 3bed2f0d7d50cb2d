#include "platform/gtk/message_box.h"

#include "platform/text/text_encoding.h"

namespace tarvik {

namespace {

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

}  // namespace

int RunMessageBox(GtkWindow* parent, const MessageBoxContent& content) {
  const UINT type = content.type;
  const std::string message = ToUtf8(content.text);
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | (parent ? GTK_DIALOG_DESTROY_WITH_PARENT : 0)),
      MessageTypeOf(type), GTK_BUTTONS_OK, "%s", message.c_str());
  const std::string title = ToUtf8(content.caption);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // The text keeps its words; what it means and what to do goes below it, and a screen
  // reader reads it as the box's description.
  if (!content.detail.empty()) {
    const std::string detail = ToUtf8(content.detail);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
    atk_object_set_description(gtk_widget_get_accessible(box), detail.c_str());
  }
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

  // A screen reader announces the box by its caption, not by its kind; GTK
  // names it by its kind whenever the kind is set.
  if (AtkObject* accessible = gtk_widget_get_accessible(box)) atk_object_set_name(accessible, title.c_str());

  // Presenting a window that is not shown yet only shows it; shown first, it also takes the focus.
  gtk_widget_show(box);
  gtk_window_present(GTK_WINDOW(box));
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return IDOK;
}

}  // namespace tarvik
