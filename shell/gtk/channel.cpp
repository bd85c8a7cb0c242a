// The page-to-host channel. The page world gets window.marlowix.invoke(command,
// args), which dispatches a CustomEvent carrying JSON text on its document; a
// bridge in an isolated world of the top frame only (with the message handler)
// turns it into a message with the page's origin. Subframes have neither, and a
// cross-origin frame cannot reach the top document; the origin is still checked
// against the view's own address, which pages cannot forge.
#include "shell/gtk/gtk_internal.h"
#include "shell/responder_fn.h"

#include "platform/json.h"
#include "platform/url.h"

#include <optional>

namespace mx::shell::gtk {

namespace {

constexpr char kHandler[] = "marlowix";
constexpr char kBridgeWorld[] = "marlowix-bridge";

// Isolated world, top frame. Never listens to window "message" events: any
// frame may post those. Every event gets a reply, a malformed one an error. The
// name goes to the host as JSON text, which keeps NULs and unpaired surrogates;
// the host answers with JSON text {"ok", "value" | "error"} for the same reason.
constexpr char kBridgeScript[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.marlowix;
  const reply = (answer) => document.dispatchEvent(
      new CustomEvent("marlowix:reply", { detail: JSON.stringify(answer) }));
  const message = (error) => String(error && error.message !== undefined ? error.message : error);
  document.addEventListener("marlowix:invoke", (event) => {
    let call;
    try {
      if (typeof event.detail !== "string") throw new TypeError();
      call = JSON.parse(event.detail);
    } catch (e) {
      reply({ id: null, ok: false, error: "marlowix:invoke: the detail is not JSON text" });
      return;
    }
    const id = call && typeof call.id === "number" ? call.id : null;
    if (id === null || typeof call.cmd !== "string") {
      reply({ id, ok: false, error: "marlowix:invoke: the call needs a number id and a string cmd" });
      return;
    }
    handler.postMessage({
      cmd: JSON.stringify(call.cmd),
      args: JSON.stringify(call.args === undefined ? null : call.args),
      origin: location.origin,
    }).then((text) => {
      const answer = JSON.parse(text);
      reply(answer.ok ? { id, ok: true, value: answer.value } : { id, ok: false, error: answer.error });
    }).catch((error) => reply({ id, ok: false, error: message(error) }));
  });
})();)JS";

// Page world, top frame: the documented API.
constexpr char kPageScript[] = R"JS((() => {
  if (window.marlowix) return;
  const pending = new Map();
  let next = 0;
  document.addEventListener("marlowix:reply", (event) => {
    if (typeof event.detail !== "string") return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    const call = answer && pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (!answer.ok) { call.reject(new Error(answer.error)); return; }
    let value;
    try { value = JSON.parse(answer.value); } catch (e) { call.reject(e); return; }
    call.resolve(value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = ++next;
    let detail;
    try {
      detail = JSON.stringify({ id, cmd: String(command), args: args === undefined ? null : args });
    } catch (e) { reject(e); return; }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("marlowix:invoke", { detail }));
  });
  Object.defineProperty(window, "marlowix", {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
})();)JS";

// A string property read whole, NULs included; nothing when absent or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  std::optional<std::string> out;
  JSCValue* value = jsc_value_object_get_property(object, name);
  if (value && jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
    out = data ? std::string(data, size) : std::string();
    if (bytes)
      g_bytes_unref(bytes);
  }
  if (value)
    g_object_unref(value);
  return out;
}

// The engine's reply object and the script context it answers into.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // UI thread. The bridge's answer as JSON text, always valid UTF-8.
  void answer(bool ok, std::string_view text) {
    const std::string json =
        std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") +
        json_string_literal(text) + "}";
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

struct Channel {
  WebKitWebView* view;
  EngineEvents& events;
};

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  // Answered from any thread; the answer goes out, and the engine's objects are
  // let go of, on the UI thread whichever side finishes last.
  auto pending = ui_owned(std::make_unique<PendingReply>(reply, jsc_value_get_context(message)));
  PageCall call;
  call.responder = make_responder([pending](bool ok, std::string text) {
    post_to_ui([pending, ok, text = std::move(text)] { pending->answer(ok, text); });
  });

  std::optional<std::string> literal, origin;
  if (jsc_value_is_object(message)) {
    literal = string_property(message, "cmd");
    call.args_json = string_property(message, "args");
    origin = string_property(message, "origin");
  }
  if (literal)
    call.name = parse_json_string(*literal);
  if (!origin)
    call.name.reset();
  const char* view_uri = webkit_web_view_get_uri(channel->view);
  call.page_url = view_uri ? view_uri : "";
  const std::string view_origin = platform::origin_of(call.page_url);
  // A call is the top page's only when the bridge's origin is the view's own.
  call.from_top_page = origin && !view_origin.empty() && *origin == view_origin;
  call.start_page = view_origin == kStartOrigin;
  channel->events.page_call(std::move(call));
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

} // namespace

void install_page_channel(WebKitWebView* view, WebKitUserContentManager* content,
                          EngineEvents& events) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         kBridgeWorld);
  g_signal_connect_data(
      content, "script-message-with-reply-received::marlowix", G_CALLBACK(on_page_call),
      new Channel{view, events}, [](gpointer p, GClosure*) { delete static_cast<Channel*>(p); },
      GConnectFlags{});
  add_script(content, kBridgeScript, kBridgeWorld);
  add_script(content, kPageScript, nullptr);
}

} // namespace mx::shell::gtk
