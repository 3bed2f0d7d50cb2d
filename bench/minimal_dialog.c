/* The yardstick for start-up: the smallest GTK 3 dialog of Tarvik's kind, a label, a button
 * and a check box in a window, that exits as soon as its window is mapped. */
#include <gtk/gtk.h>
#include <stdlib.h>

static gboolean on_mapped(GtkWidget *window, GdkEvent *event, gpointer data) {
  (void)window;
  (void)event;
  (void)data;
  exit(0);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Press Connect to download."));
  gtk_container_add(GTK_CONTAINER(box), gtk_check_button_new_with_label("7 days long"));
  gtk_container_add(GTK_CONTAINER(box), gtk_button_new_with_label("Connect"));
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}
