/* drag_source WHAT TARGETS: a 200 x 200 window at the screen's top left whose
 * area starts a drag (mouse button 1) of WHAT, a file's path or a web address,
 * offered under TARGETS (comma-separated), as a file manager's drag offers it:
 * text/uri-list gets the address and CRLF, every other target the address as
 * text. Prints "ready" once the window is mapped. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static char* uri;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint t,
                   gpointer u) {
  (void)w, (void)c, (void)info, (void)t, (void)u;
  char* name = gdk_atom_name(gtk_selection_data_get_target(data));
  if (strcmp(name, "text/uri-list") == 0) {
    char* uris[] = {uri, NULL};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, (const guchar*)uri,
                           (gint)strlen(uri));
  }
  g_free(name);
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer u) {
  (void)w, (void)e, (void)u;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: drag_source FILE-OR-ADDRESS TARGETS\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  uri = g_str_has_prefix(argv[1], "http") ? g_strdup(argv[1])
                                          : g_filename_to_uri(argv[1], NULL, NULL);
  if (!uri) {
    fprintf(stderr, "drag_source: not an absolute path: %s\n", argv[1]);
    return 2;
  }
  char** names = g_strsplit(argv[2], ",", -1);
  const guint count = g_strv_length(names);
  GtkTargetEntry* targets = g_new0(GtkTargetEntry, count);
  for (guint i = 0; i < count; i++)
    targets[i] = (GtkTargetEntry){names[i], 0, i};

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(win), area);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, (gint)count,
                      GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
