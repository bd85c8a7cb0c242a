#include "shell/gtk/close_guard.h"

#include "shell/gtk/native.h"

namespace mx::shell::gtk {

namespace {

constexpr char kGuardKey[] = "mx-close-guard";

// One per view; lives as long as the view.
struct Guard {
  enum class Stage { Idle, Asking, Prompting } stage = Stage::Idle;
  GtkWidget* window = nullptr; // weak: cleared when the window goes
  WebKitWebView* view = nullptr;
  guint timer = 0;
  Texts::Leave texts; // the dialog's, as the last close was told

  void stop_timer() {
    if (timer)
      g_source_remove(timer);
    timer = 0;
  }
  void close_window() {
    stop_timer();
    stage = Stage::Idle;
    if (window)
      gtk_widget_destroy(window); // no delete-event: the page is not asked again
  }
};

void forget_window(gpointer data, GObject*) {
  auto* guard = static_cast<Guard*>(data);
  guard->window = nullptr;
  guard->stop_timer();
}

// The page agreed to go (its beforeunload let it, or the user chose to leave).
// A page's own window.close() reaches here too and is ignored: only a close the
// user asked for ends the app.
void on_close(WebKitWebView*, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  if (guard->stage != Guard::Stage::Idle)
    guard->close_window();
}

gboolean on_no_answer(gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  guard->timer = 0;
  if (guard->stage == Guard::Stage::Asking)
    guard->close_window();
  return G_SOURCE_REMOVE;
}

// The page's "leave?" question during a close, asked by us so that we know the
// answer: after "stay" the engine may still report the page as closing (it
// resumes a short timer of its own), which must not end the app.
struct Prompt {
  GWeakRef view;
  WebKitScriptDialog* dialog;
};

void on_prompt_response(GtkDialog* box, gint response, gpointer data) {
  auto* prompt = static_cast<Prompt*>(data);
  const bool leave = response == GTK_RESPONSE_ACCEPT;
  webkit_script_dialog_confirm_set_confirmed(prompt->dialog, leave);
  webkit_script_dialog_close(prompt->dialog);
  webkit_script_dialog_unref(prompt->dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
  if (GObject* view = static_cast<GObject*>(g_weak_ref_get(&prompt->view))) {
    auto* guard = static_cast<Guard*>(g_object_get_data(view, kGuardKey));
    if (guard && guard->stage == Guard::Stage::Prompting) {
      if (leave)
        guard->close_window();
      else
        guard->stage = Guard::Stage::Idle; // the next close asks again
    }
    g_object_unref(view);
  }
  g_weak_ref_clear(&prompt->view);
  delete prompt;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  if (guard->stage != Guard::Stage::Asking || !guard->window ||
      webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE; // the engine shows its own
  // The page answered: the user decides, without a clock.
  guard->stop_timer();
  guard->stage = Guard::Stage::Prompting;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(guard->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", guard->texts.question.c_str());
  if (const char* message = webkit_script_dialog_get_message(dialog); message && *message)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", message);
  gtk_dialog_add_buttons(GTK_DIALOG(box), guard->texts.stay.c_str(), GTK_RESPONSE_CANCEL,
                         guard->texts.leave.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  auto* prompt = new Prompt{{}, webkit_script_dialog_ref(dialog)};
  g_weak_ref_init(&prompt->view, view);
  g_signal_connect(box, "response", G_CALLBACK(on_prompt_response), prompt);
  gtk_widget_show(box);
  return TRUE;
}

Guard& guard_of(WebKitWebView* view) {
  auto* guard = static_cast<Guard*>(g_object_get_data(G_OBJECT(view), kGuardKey));
  if (!guard) {
    guard = new Guard;
    guard->view = view;
    g_object_set_data_full(G_OBJECT(view), kGuardKey, guard, [](gpointer p) {
      auto* g = static_cast<Guard*>(p);
      g->stop_timer();
      if (g->window)
        g_object_weak_unref(G_OBJECT(g->window), forget_window, g);
      delete g;
    });
    g_signal_connect(view, "close", G_CALLBACK(on_close), guard);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), guard);
  }
  return *guard;
}

void on_gdk_event(GdkEvent* event, gpointer) {
  GtkWindow* window = main_window();
  if (event->type == GDK_DELETE && window &&
      event->any.window == gtk_widget_get_window(GTK_WIDGET(window)) &&
      gtk_window_group_get_current_grab(gtk_window_get_group(window)))
    close_as_user(window);
  else
    gtk_main_do_event(event);
}

} // namespace

void close_as_user(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->any.send_event = TRUE;
  if (!gtk_widget_event(widget, event))
    gtk_widget_destroy(widget);
  gdk_event_free(event);
}

void pass_closes_through_dialogs() {
  gdk_event_handler_set(on_gdk_event, nullptr, nullptr);
}

gboolean ask_page_before_close(GtkWidget* window, WebKitWebView* view, const Texts::Leave& texts,
                               std::chrono::milliseconds bound) {
  if (!view)
    return FALSE;
  Guard& guard = guard_of(view);
  guard.texts = texts;
  if (guard.window != window) {
    if (guard.window)
      g_object_weak_unref(G_OBJECT(guard.window), forget_window, &guard);
    guard.window = window;
    g_object_weak_ref(G_OBJECT(window), forget_window, &guard);
  }
  // Asked already: the answer, the prompt or the bound is on its way.
  if (guard.stage != Guard::Stage::Idle)
    return TRUE;
  guard.stage = Guard::Stage::Asking;
  guard.timer = g_timeout_add(static_cast<guint>(bound.count()), on_no_answer, &guard);
  webkit_web_view_try_close(view);
  return TRUE;
}

} // namespace mx::shell::gtk
