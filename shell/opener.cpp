#include "shell/opener.h"

#include "platform/desktop.h"
#include "platform/json.h"

#include <optional>

namespace mx::shell {

namespace {

// A serialised URL never holds spaces or control characters; one that does was not
// made by the page's own URL parser and is not passed on to the desktop.
bool plain_text(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return false;
  return !s.empty();
}

void answer(const Responder& responder, const Result<void>& r) {
  if (r)
    responder.resolve("null");
  else
    responder.reject(r.error().text);
}

} // namespace

std::string opener_refusal_text(std::string_view url) {
  return "Not allowed to open URL " + std::string(url);
}

bool handle_opener_call(Invoke& call, const UrlFilter& allowed) {
  if (call.command == kOpenUrlCommand) {
    auto url = json_string_member(call.payload_json, "url");
    if (!url) {
      call.responder.reject("opener.open_url needs the string argument \"url\"");
    } else if (!plain_text(*url) || !allowed || !allowed(*url)) {
      call.responder.reject(opener_refusal_text(*url));
    } else {
      answer(call.responder, platform::open_with_default_handler(*url));
    }
    return true;
  }
  if (call.command == kRevealCommand) {
    auto path = json_string_member(call.payload_json, "path");
    if (!path || path->empty())
      call.responder.reject("opener.reveal_in_folder needs the string argument \"path\"");
    else
      answer(call.responder, platform::reveal_in_folder(*path));
    return true;
  }
  return false;
}

const std::string& opener_page_script() {
  // Runs first of all click listeners (capture phase on window). Links the page
  // opens in place are left to the page.
  static const std::string script = R"js((function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') { anchor = path[i]; break; }
    }
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var scheme;
    try { scheme = new URL(anchor.href).protocol; } catch (e) { return; }
    if (schemes.indexOf(scheme) < 0) return;
    event.preventDefault();
    var api = window.marlowix;
    if (!api || typeof api.invoke !== 'function') return;
    try {
      Promise.resolve(api.invoke(')js" +
                                    std::string(kOpenUrlCommand) +
                                    R"js(', { url: anchor.href })).catch(function () {});
    } catch (e) {}
  }, true);
})();
)js";
  return script;
}

} // namespace mx::shell
