#include "shell/dispatch.h"

#include "shell/shell.h"

namespace mx::shell {

void dispatch_page_call(PageCall call, const Dispatch& to) {
  if (!call.name || !call.args_json) {
    call.responder.reject(kMalformedCallText);
    return;
  }
  const std::string& command = call.name->text;
  // A name that is not well-formed Unicode is no name the host knows, and a call
  // the engine cannot attribute to its top page is nobody's.
  if (!call.name->well_formed || command.empty() || !call.from_top_page || !to.policy) {
    call.responder.reject("Command " + command + " not allowed by ACL");
    return;
  }
  Invoke invoke;
  invoke.command = command;
  invoke.payload_json = call.args_json->empty() ? "null" : *call.args_json;
  invoke.caller = Caller{std::string(kMainLabel), std::move(call.page_url), call.start_page};
  invoke.responder = std::move(call.responder);
  if (!to.policy->allows(invoke.command, invoke.caller)) {
    invoke.responder.reject("Command " + command + " not allowed by ACL");
    return;
  }
  if (handle_opener_call(invoke, to.opener_allows))
    return;
  if (to.commands && to.commands(invoke))
    return;
  invoke.responder.reject("Command " + command + " not found");
}

} // namespace mx::shell
