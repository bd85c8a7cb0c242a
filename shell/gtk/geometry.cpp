#include "shell/gtk/geometry.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace mx::shell::gtk {

namespace {

constexpr char kTrackKey[] = "mx-geometry";

// A maximised size that arrives just before the news of maximising is not the
// normal size: the one before it is.
constexpr gint64 kStateLagUs = 250 * 1000;

// The last normal-state geometry seen, kept on the window.
struct Tracked {
  Geometry normal;
  Geometry previous; // before the last change
  gint64 changed_at = 0;
  GdkWindowState state = GdkWindowState(0);
};

bool position_known(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  // Elsewhere (Wayland) a window is not told where it is.
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

// The states a manager gives a size of its own.
bool resized_by_manager(GdkWindowState state) {
  return state &
         (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
}

bool abnormal(GdkWindowState state) {
  return resized_by_manager(state) || (state & GDK_WINDOW_STATE_ICONIFIED);
}

// Starts from a copy of the record, so the maximised flag, and a position that can't be read,
// carry over and don't count as a change.
void note_normal(GtkWindow* window, Tracked& t) {
  if (abnormal(t.state))
    return;
  Geometry now = t.normal;
  gtk_window_get_size(window, &now.width, &now.height);
  if (position_known(window)) {
    Point p;
    gtk_window_get_position(window, &p.x, &p.y);
    now.position = p;
  }
  if (now == t.normal)
    return;
  t.previous = t.normal;
  t.normal = now;
  t.changed_at = g_get_monotonic_time();
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  note_normal(GTK_WINDOW(widget), *static_cast<Tracked*>(data));
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto& t = *static_cast<Tracked*>(data);
  // Minimising comes with no size of its own: the last change was the user's.
  if (!abnormal(t.state) && resized_by_manager(event->new_window_state) &&
      g_get_monotonic_time() - t.changed_at < kStateLagUs)
    t.normal = t.previous;
  t.state = event->new_window_state;
  // Minimising says nothing about how the window will come back.
  if (!(t.state & GDK_WINDOW_STATE_ICONIFIED))
    t.normal.maximized = (t.state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  note_normal(GTK_WINDOW(widget), t);
  return FALSE;
}

Tracked& tracked(GtkWindow* window) {
  auto* t = static_cast<Tracked*>(g_object_get_data(G_OBJECT(window), kTrackKey));
  if (!t) {
    t = new Tracked;
    gtk_window_get_default_size(window, &t->normal.width, &t->normal.height);
    t->previous = t->normal;
    // The window owns the record and deletes it when its data is cleared, so the handlers' pointer
    // needs no other owner.
    g_object_set_data_full(G_OBJECT(window), kTrackKey, t,
                           [](gpointer p) { delete static_cast<Tracked*>(p); });
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), t);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), t);
  }
  return *t;
}

} // namespace

std::vector<Rect> monitor_work_areas(GtkWindow* window) {
  std::vector<Rect> out;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    out.push_back(Rect{area.x, area.y, area.width, area.height});
  }
  return out;
}

void restore_geometry(GtkWindow* window, const Geometry& geometry) {
  Tracked& t = tracked(window);
  // Both are set, so a rollback before any recorded change still gives the restored geometry.
  t.normal = t.previous = geometry;
  gtk_window_set_default_size(window, geometry.width, geometry.height);
  if (geometry.position) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, geometry.position->x, geometry.position->y);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (geometry.maximized)
    gtk_window_maximize(window);
  else
    gtk_window_unmaximize(window);
}

Geometry read_geometry(GtkWindow* window) {
  Tracked& t = tracked(window);
  note_normal(window, t);
  Geometry g = t.normal;
  // A position given to restore_geometry would otherwise come back as if it had been measured.
  if (!position_known(window))
    g.position.reset();
  return g;
}

} // namespace mx::shell::gtk
