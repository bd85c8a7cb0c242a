// Page-call dispatch, the same for every engine: the policy first, then the
// opener, then the program's command handler; exactly one answer per call.
#pragma once

#include "platform/json.h"
#include "shell/opener.h"
#include "shell/page_call.h"

#include <memory>
#include <optional>
#include <string>

namespace mx::shell {

// A call as an engine received it from the page, before anything judged it.
struct PageCall {
  std::optional<JsonString> name; // nothing: the call did not arrive whole
  std::optional<std::string> args_json;
  // The engine vouches that the call came from the top page it shows: the
  // origin the page's bridge reported is the view's own.
  bool from_top_page = false;
  std::string page_url;
  bool start_page = false; // page_url is the embedded start page
  Responder responder;
};

struct Dispatch {
  std::shared_ptr<const AccessPolicy> policy; // none: everything is refused
  UrlFilter opener_allows;
  CommandHandler commands;
};

inline constexpr const char* kMalformedCallText = "the call did not reach the host whole";

void dispatch_page_call(PageCall call, const Dispatch& to);

} // namespace mx::shell
