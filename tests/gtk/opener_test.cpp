// The opener in the main window with the launcher's own policy and allow-list:
// calls from the start page, and link clicks the engine delivers, handed to a
// stand-in xdg-open on PATH that records what it was given.
#include "harness.h"

#include "commands/commands.h"
#include "policy/policy.h"
#include "shell/opener.h"
#include "tests/support/env_override.h"
#include "tests/support/files.h"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace mx::test {
namespace {

class OpenerInWindow : public ::testing::Test {
protected:
  void SetUp() override {
    write_file(dir_ + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + log_ + "'\n", true);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", dir_ + ":" + (path ? path : ""));
  }

  static Options options() {
    return Options{}; // the launcher's own policy, allow-list and commands
  }

  // What the stand-in was given, one hand-off a line.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  // Waits for `count` hand-offs; a short while longer when none more is expected,
  // so that a stray one has time to show.
  std::vector<std::string> opened_after(std::size_t count) const {
    spin_until([&] { return opened().size() >= count; }, 10s);
    spin_until([] { return false; }, 500ms);
    return opened();
  }

  TempDir tmp_;
  const std::string dir_ = tmp_.path();
  const std::string log_ = dir_ + "/xdg-open.log";
  std::optional<EnvOverride> path_;
};

std::string call(WebKitWebView* view, const std::string& invocation) {
  return js_async(view, "try { return { value: await " + invocation +
                            " }; } catch (e) { return { rejected: e instanceof Error ? "
                            "e.message : String(e) }; }");
}

TEST_F(OpenerInWindow, StartPageOpensWebAddressesAndNoFiles) {
  const std::string item = dir_ + "/item.txt";
  std::ofstream(item) << "x";
  struct Case {
    std::string invocation;
    std::string outcome;
    std::string handed_off; // empty: nothing may start
  } const cases[] = {
      {"marlowix.invoke('opener.open_url', {url: 'https://example.com/a?b=1#c'})",
       R"({"value":null})", "https://example.com/a?b=1#c"},
      {"marlowix.invoke('opener.open_url', {url: 'file:///etc/passwd'})",
       R"({"rejected":"Not allowed to open URL file:///etc/passwd"})", ""},
      {"marlowix.invoke('opener.open_url', {url: 'javascript:alert(1)'})",
       R"x({"rejected":"Not allowed to open URL javascript:alert(1)"})x", ""},
      {"marlowix.invoke('opener.reveal_in_folder', {path: '" + item + "'})", R"({"value":null})",
       dir_},
  };
  run_app(options(), [&](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    std::vector<std::string> want;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.invocation);
      EXPECT_EQ(call(view, c.invocation), c.outcome);
      if (!c.handed_off.empty())
        want.push_back(c.handed_off);
      EXPECT_EQ(opened_after(want.size()), want);
    }
  });
}

// A mouse button event on the view, as the toolkit would deliver it.
void mouse_click(WebKitWebView* view, guint button, GdkModifierType modifiers) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  ASSERT_NE(window, nullptr);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  // The pointer moves onto the point, then the button goes down and up there.
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    const auto fill = [&](auto& e) {
      e.window = GDK_WINDOW(g_object_ref(window));
      e.send_event = TRUE;
      e.time = GDK_CURRENT_TIME;
      e.x = 200;
      e.y = 150;
      e.state = modifiers;
    };
    if (type == GDK_MOTION_NOTIFY) {
      fill(event->motion);
    } else {
      fill(event->button);
      event->button.button = button;
    }
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Links put into the start page and clicked with the mouse: the click script
// hands new-window links with a web or mail address to the opener and leaves
// every other click to the page.
TEST_F(OpenerInWindow, NewWindowLinkClicksGoToTheOpener) {
  struct Case {
    const char* name;
    const char* link; // covers the page; clicked on its inner span
    guint button;
    GdkModifierType modifiers;
    const char* handed_off; // nullptr: the click is left to the page
  } const cases[] = {
      {"target _blank", R"(href="https://example.com/blank" target="_blank")", 1,
       GdkModifierType(0), "https://example.com/blank"},
      {"ctrl on a plain link", R"(href="https://example.com/ctrl")", 1, GDK_CONTROL_MASK,
       "https://example.com/ctrl"},
      {"mail address", R"(href="mailto:someone@example.com" target="_blank")", 1,
       GdkModifierType(0), "mailto:someone@example.com"},
      {"plain link", R"(href="#plain")", 1, GdkModifierType(0), nullptr},
      {"other scheme", R"(href="ftp://example.com/file" target="_blank")", 1, GdkModifierType(0),
       nullptr},
      {"middle button", R"(href="https://example.com/middle" target="_blank")", 2,
       GdkModifierType(0), "https://example.com/middle"},
  };
  run_app(options(), [&](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    // No page script takes the click: the engine's new-window rule sends the
    // address outside, as a click of the user's own.
    js(view, "window.clicks = []; window.addEventListener('click', (e) => "
             "window.clicks.push(e.defaultPrevented ? 'cancelled' : 'left alone')); "
             "window.addEventListener('auxclick', (e) => window.clicks.push('other button'));");
    std::vector<std::string> want;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      js(view, std::string("document.body.innerHTML = '<a id=\"link\" ") + c.link +
                   " style=\"position:fixed;inset:0;display:block\">"
                   "<span style=\"display:block;height:100%\">link</span></a>'; "
                   "window.clicks = []; 'ok'");
      mouse_click(view, c.button, c.modifiers);
      ASSERT_TRUE(spin_until([&] { return js(view, "window.clicks.length") == "1"; }, 10s))
          << "the engine delivered no click";
      EXPECT_EQ(js(view, "window.clicks[0]"),
                c.button != 1 ? "\"other button\"" : "\"left alone\"");
      if (c.handed_off)
        want.push_back(c.handed_off);
      EXPECT_EQ(opened_after(want.size()), want);
      // The page itself never went anywhere but to its own fragment.
      const char* uri = webkit_web_view_get_uri(view);
      EXPECT_EQ(std::string(uri ? uri : "").rfind(kStartUri, 0), 0u) << (uri ? uri : "no page");
    }
    // The plain link was followed as usual.
    EXPECT_EQ(js(view, "location.hash"), "\"#plain\"");
  });
}

} // namespace
} // namespace mx::test
