#include "shell/gtk/app_impl.h"

namespace mx::shell {

// One page call's answer. `send` runs once, on the UI thread.
struct Responder::Impl {
  std::function<void(bool ok, std::string body)> send;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string body) {
    if (answered.exchange(true) || !send)
      return;
    gtk::post_to_ui([send = std::move(send), ok, body = std::move(body)] { send(ok, body); });
  }
  ~Impl() {
    if (!answered.exchange(true) && send)
      gtk::post_to_ui([send = std::move(send)] { send(false, "the call was dropped"); });
  }
};

void Responder::resolve(std::string json) const {
  if (impl_)
    impl_->answer(true, std::move(json));
}

void Responder::reject(std::string message) const {
  if (impl_)
    impl_->answer(false, std::move(message));
}

namespace gtk {

void install_page_channel(GtkWebWindow&, WebKitUserContentManager* content,
                          const std::vector<Plugin>& plugins) {
  for (const auto& plugin : plugins) {
    if (plugin.page_script.empty())
      continue;
    WebKitUserScript* script =
        webkit_user_script_new(plugin.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

} // namespace gtk
} // namespace mx::shell
