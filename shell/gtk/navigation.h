// The engine's half of the navigation rules: which page loads the window keeps,
// which go to the desktop and which go nowhere (decide-policy and create).
#pragma once

#include "shell/navigation.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace mx::shell::gtk {

// Hands an address to the desktop (platform::open_with_default_handler); never a shell.
using Opener = std::function<void(const std::string& url)>;

// For the view's "decide-policy": true when it took the decision (the handler
// then returns TRUE), false to leave it to the engine. A navigation the window
// does not load opens outside only when it follows the user's own click or key,
// redirects included; sub-frames load what they load today. Keeps a little state
// on `view`. UI thread only.
bool decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, const NavigationRules& rules,
                       const Opener& open);

// For the view's "create" (window.open and target=_blank that reached it): the
// address goes where decide_navigation would send it; no second window is made.
void open_new_window_outside(WebKitWebView* view, WebKitNavigationAction* action,
                             const NavigationRules& rules, const Opener& open);

} // namespace mx::shell::gtk
