#include "shell/gtk/navigation.h"

#include <chrono>
#include <string_view>

namespace mx::shell::gtk {

namespace {

// How long a click's navigation may take through its redirects and still open
// outside when it lands elsewhere.
constexpr auto kGestureLifetime = std::chrono::seconds(10);

// The address of the user's last click or key navigation, followed through its
// redirects, and the rules last given. The engine names no frame in a navigation
// action, so an address a sub-frame may load is let through there and stopped
// when the view's main resource starts loading it or is redirected to it.
struct ViewState {
  std::string gesture_uri;
  std::chrono::steady_clock::time_point gesture_at;
  NavigationRules rules;
  Opener open;
};

constexpr char kStateKey[] = "mx-navigation-state";

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                              WebKitURIRequest* request, gpointer data);
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* failing_uri,
                        GError* error, gpointer data);

ViewState& state_of(WebKitWebView* view) {
  auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kStateKey));
  if (!state) {
    state = new ViewState;
    g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                           [](gpointer p) { delete static_cast<ViewState*>(p); });
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), state);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  }
  return *state;
}

bool fresh_gesture(const ViewState& state) {
  return !state.gesture_uri.empty() &&
         std::chrono::steady_clock::now() - state.gesture_at < kGestureLifetime;
}

bool gesture_carried_to(const ViewState& state, std::string_view uri) {
  return fresh_gesture(state) && state.gesture_uri == uri;
}

// Content a sub-frame may legitimately show but the window never does.
bool frame_content(std::string_view uri) {
  for (std::string_view scheme : {"data:", "blob:", "about:"})
    if (uri.size() >= scheme.size() &&
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
      return true;
  return false;
}

void send_outside(NavigationVerdict verdict, const std::string& uri, const Opener& open) {
  if ((verdict == NavigationVerdict::OpenInBrowser ||
       verdict == NavigationVerdict::OpenWithSystem) &&
      open)
    open(uri);
}

// The view's own page is on its way to `uri` (a new load or a redirect): when
// that is not the app's, it stops there, the page before stays, and after the
// user's click the address goes outside.
void judge_main_load(WebKitWebView* view, ViewState& state, const char* raw) {
  const std::string uri = raw ? raw : "";
  // A click carries to this load only; any other load ends it.
  const bool gesture = gesture_carried_to(state, uri);
  if (!gesture)
    state.gesture_uri.clear();
  const auto verdict = judge_navigation(uri, state.rules);
  if (verdict == NavigationVerdict::Load)
    return;
  webkit_web_view_stop_loading(view);
  state.gesture_uri.clear();
  if (gesture)
    send_outside(verdict, uri, state.open);
}

void on_main_redirect(WebKitWebResource* resource, WebKitURIRequest* request,
                      WebKitURIResponse* redirected, gpointer data) {
  GObject* view = static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
  if (!view)
    return;
  auto* state = static_cast<ViewState*>(g_object_get_data(view, kStateKey));
  if (redirected && state && webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(view)) == resource)
    judge_main_load(WEBKIT_WEB_VIEW(view), *state, webkit_uri_request_get_uri(request));
  g_object_unref(view);
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                              WebKitURIRequest* request, gpointer data) {
  // Only the main frame's page is the view's main resource.
  if (webkit_web_view_get_main_resource(view) != resource)
    return;
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, view);
  g_signal_connect_data(
      resource, "sent-request", G_CALLBACK(on_main_redirect), weak,
      [](gpointer p, GClosure*) {
        g_weak_ref_clear(static_cast<GWeakRef*>(p));
        delete static_cast<GWeakRef*>(p);
      },
      GConnectFlags(0));
  judge_main_load(view, *static_cast<ViewState*>(data), webkit_uri_request_get_uri(request));
}

// A load the window does not keep that failed before it could be stopped (an
// address that does not resolve fails at once): no error page in its place, the
// page before stays, and after the user's click the address still goes outside.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*,
                        gpointer data) {
  auto& state = *static_cast<ViewState*>(data);
  const std::string uri = failing_uri ? failing_uri : "";
  const auto verdict = judge_navigation(uri, state.rules);
  if (verdict == NavigationVerdict::Load)
    return FALSE;
  if (gesture_carried_to(state, uri)) {
    state.gesture_uri.clear();
    send_outside(verdict, uri, state.open);
  }
  return TRUE;
}

bool decide_action(WebKitWebView* view, WebKitPolicyDecision* decision,
                   const NavigationRules& rules, const Opener& open) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  auto& state = state_of(view);
  state.rules = rules;
  state.open = open;
  bool gesture = false;
  if (webkit_navigation_action_is_redirect(action)) {
    // A server's redirect keeps the click whose page it redirects.
    WebKitWebResource* main = webkit_web_view_get_main_resource(view);
    const char* from = main ? webkit_web_resource_get_uri(main) : nullptr;
    gesture = from && gesture_carried_to(state, from);
    if (gesture)
      state.gesture_uri = uri;
  } else if (webkit_navigation_action_is_user_gesture(action)) {
    gesture = true;
    state.gesture_uri = uri;
    state.gesture_at = std::chrono::steady_clock::now();
  }

  const auto verdict = judge_navigation(uri, rules);
  switch (verdict) {
  case NavigationVerdict::Load:
    return false;
  case NavigationVerdict::OpenInBrowser:
    // May be a sub-frame's: the view's main resource tells.
    return false;
  case NavigationVerdict::OpenWithSystem:
    // Loads in no frame: the desktop's, after a click, or nobody's.
    webkit_policy_decision_ignore(decision);
    if (gesture) {
      state.gesture_uri.clear();
      send_outside(verdict, uri, open);
    }
    return true;
  case NavigationVerdict::Refuse:
    if (frame_content(uri))
      return false;
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

bool decide_response(WebKitWebView* view, WebKitPolicyDecision* decision,
                     const NavigationRules& rules) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* raw =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string uri = raw ? raw : "";
  auto& state = state_of(view);
  // The click's load has arrived somewhere: it carries no further.
  if (gesture_carried_to(state, uri))
    state.gesture_uri.clear();
  // The view's load was stopped where it started; this is the last line.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
      judge_navigation(uri, rules) == NavigationVerdict::Load)
    return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

} // namespace

void open_new_window_outside(WebKitWebView* view, WebKitNavigationAction* action,
                             const NavigationRules& rules, const Opener& open) {
  if (!webkit_navigation_action_is_user_gesture(action))
    return; // no pop-ups of the page's own accord
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  const std::string uri = raw ? raw : "";
  const auto verdict = judge_navigation(uri, rules);
  if (verdict == NavigationVerdict::Load) {
    // One window: the app's own page opens in it.
    webkit_web_view_load_request(view, request);
    return;
  }
  send_outside(verdict, uri, open);
}

bool decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, const NavigationRules& rules,
                       const Opener& open) {
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    return decide_action(view, decision, rules, open);
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    // Always a new top-level window, which the app never makes.
    webkit_policy_decision_ignore(decision);
    open_new_window_outside(view,
                            webkit_navigation_policy_decision_get_navigation_action(
                                WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                            rules, open);
    return true;
  case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    return decide_response(view, decision, rules);
  }
  return false;
}

} // namespace mx::shell::gtk
