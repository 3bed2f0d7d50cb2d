// Each release the owner check must name, beside the forms it must leave alone.
void Fixture() {
  g_free(text);
  delete view;
  Thing(const Thing&) = delete;
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
  gdk_pixbuf_loader_close(loader, nullptr);
  // g_object_unref(widget) in a comment releases nothing.
  g_signal_connect(window, "delete-event", G_CALLBACK(&OnDelete), view);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &OnDrop, g_object_ref(button), &g_object_unref);
  ::close(fd);
  gdk_event_free (event);
  g_autoptr(GList) windows = gtk_window_list_toplevels();
}
