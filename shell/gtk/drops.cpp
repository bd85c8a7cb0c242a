/*
 * Lets the injected drop script learn whether a drag over the page began in this window. The
 * view's drag-begin and drag-end signals set and clear a flag, and on_ask answers the script's
 * message from it. The script goes in at document start, so take_file_drops has to run before a
 * page loads.
 */
#include "shell/gtk/drops.h"

#include <string>

namespace mx::shell::gtk {

namespace {

constexpr char kWorld[] = "marlowix-drops";
constexpr char kHandler[] = "marlowixDrops";
// Set on the view's content manager while the view itself runs a drag.
constexpr char kOwnDrag[] = "mx-own-drag";

void mark_own_drag(GtkWidget* view, bool own) {
  // Kept on the content manager because on_ask receives that, not the view. False becomes a null
  // pointer, which removes the key, so on_ask need only test for null.
  g_object_set_data(G_OBJECT(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view))),
                    kOwnDrag, GINT_TO_POINTER(own));
}

// The script's one question: did this window start the drag it sees?
gboolean on_ask(WebKitUserContentManager* content, JSCValue* message,
                WebKitScriptMessageReply* reply, gpointer) {
  const bool own = g_object_get_data(G_OBJECT(content), kOwnDrag) != nullptr;
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(message), own);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

} // namespace

void take_file_drops(WebKitWebView* view, WebKitUserContentManager* content) {
  g_signal_connect(view, "drag-begin",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext*) { mark_own_drag(w, true); }),
                   nullptr);
  g_signal_connect(view, "drag-end",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext*) { mark_own_drag(w, false); }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
  // The detail after "::" must match kHandler, or on_ask never runs.
  g_signal_connect(content, "script-message-with-reply-received::marlowixDrops", G_CALLBACK(on_ask),
                   nullptr);
  const auto bytes = drops_js();
  // The copy adds the terminating NUL that c_str() needs; a span promises none.
  const std::string source(bytes.begin(), bytes.end());
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

} // namespace mx::shell::gtk
