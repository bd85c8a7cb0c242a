// The opener's page script, run under node against stand-in window, events and
// elements: which clicks it takes over and what it hands to the host.
#include "shell/opener.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

// Each row becomes one console.log call in the script that harness() builds, and node prints the
// click() results in table order. The test matches printed result i with kCases[i], so table
// order, script order and output order have to agree. A row therefore takes part in three steps:
// its path and event text are pasted into the script, and its taken value is compared afterwards.
struct ClickCase {
  const char* name;
  const char* path;  // JS array expression for composedPath()
  // These fields are laid over the defaults in click(), so "{}" is a plain primary-button click
  // with no modifier held.
  const char* event; // JS object with the event's own fields
  // The value click() returns may also be an error text such as 'several calls', which equals no
  // URL and so fails the row with its reason.
  const char* taken; // the URL handed to the host, or "" when the click is left alone
};

// "A(href, target)" is an HTML anchor, "el(tag)" anything else.
const ClickCase kCases[] = {
    {"new-window link", "[A('https://example.com/', '_blank'), body]", "{}",
     "https://example.com/"},
    {"link in place", "[A('https://example.com/', '')]", "{}", ""},
    {"other target", "[A('https://example.com/', 'frame1')]", "{}", ""},
    {"Ctrl held", "[A('https://example.com/', '')]", "{ctrlKey: true}", "https://example.com/"},
    {"Shift held", "[A('https://example.com/', '')]", "{shiftKey: true}", "https://example.com/"},
    {"Meta held", "[A('https://example.com/', '_blank')]", "{metaKey: true}", ""},
    {"Alt held", "[A('https://example.com/', '_blank')]", "{altKey: true}", ""},
    {"middle button", "[A('https://example.com/', '_blank')]", "{button: 1}", ""},
    {"secondary button", "[A('https://example.com/', '_blank')]", "{button: 2}", ""},
    {"already cancelled", "[A('https://example.com/', '_blank')]", "{defaultPrevented: true}", ""},
    {"inside a link", "[el('SPAN'), el('B'), A('http://example.com/x', '_blank'), body]", "{}",
     "http://example.com/x"},
    {"nearest link decides", "[A('https://inner.test/', ''), A('https://outer.test/', '_blank')]",
     "{}", ""},
    {"nearest link taken", "[A('https://inner.test/', '_blank'), A('https://outer.test/', '')]",
     "{}", "https://inner.test/"},
    {"no link", "[el('BUTTON'), body]", "{ctrlKey: true}", ""},
    {"empty path", "[]", "{ctrlKey: true}", ""},
    {"no address", "[A('', '_blank')]", "{}", ""},
    {"svg link", "[el('a', {href: 'https://example.com/', target: '_blank'})]", "{}", ""},
    {"mailto", "[A('mailto:a@example.com', '_blank')]", "{}", "mailto:a@example.com"},
    {"tel", "[A('tel:+1555', '')]", "{shiftKey: true}", "tel:+1555"},
    {"file", "[A('file:///etc/passwd', '_blank')]", "{}", ""},
    {"javascript", "[A('javascript:alert(1)', '_blank')]", "{}", ""},
    {"ftp", "[A('ftp://example.com/', '_blank')]", "{}", ""},
    {"data", "[A('data:text/html,hi', '_blank')]", "{}", ""},
    {"upper-case scheme", "[A('HTTPS://EXAMPLE.COM/', '_blank')]", "{}", "HTTPS://EXAMPLE.COM/"},
};

std::string harness() {
  std::ostringstream js;
  js << R"js(
const listeners = [];
const calls = [];
globalThis.window = {
  addEventListener(type, fn, capture) { listeners.push({ type, fn, capture }); },
  marlowix: { invoke(command, args) { calls.push({ command, args }); return Promise.reject(new Error('refused')); } },
};
const body = { tagName: 'BODY' };
function el(tagName, extra) { return Object.assign({ tagName }, extra || {}); }
function A(href, target) { return { tagName: 'A', href, target }; }
)js";
  js << mx::shell::opener_page_script() << "\n";
  // click() takes the recorded calls out with splice(0), so each case starts from an empty list
  // and is judged on its own. A URL is returned only if there was exactly one call, the event was
  // cancelled, and the command and its single argument are right.
  js << R"js(
if (listeners.length !== 1 || listeners[0].type !== 'click' || listeners[0].capture !== true)
  throw new Error('expected one capture-phase click listener, got ' + JSON.stringify(listeners));
function click(path, fields) {
  const event = Object.assign({ button: 0, ctrlKey: false, shiftKey: false, metaKey: false,
                                altKey: false, defaultPrevented: false }, fields);
  let prevented = false;
  event.composedPath = () => path;
  event.preventDefault = () => { prevented = true; };
  listeners[0].fn.call(window, event);
  const made = calls.splice(0);
  if (made.length > 1) return 'several calls';
  if (made.length === 0) return prevented ? 'cancelled without a call' : '';
  if (!prevented) return 'called without cancelling';
  if (made[0].command !== ')js"
     << mx::shell::kOpenUrlCommand << R"js(') return 'wrong command ' + made[0].command;
  const keys = Object.keys(made[0].args);
  if (keys.length !== 1 || keys[0] !== 'url') return 'wrong arguments ' + JSON.stringify(made[0].args);
  return made[0].args.url;
}
)js";
  for (const auto& c : kCases)
    js << "console.log('result:' + click(" << c.path << ", " << c.event << "));\n";
  // Without the page API the click is still cancelled and nothing throws.
  js << "delete window.marlowix;\n"
        "console.log('no-api:' + click([A('https://example.com/', '_blank')], {}));\n";
  return js.str();
}

TEST(OpenerPageScript, TakesOverNewWindowLinksOnly) {
  // The shell returns a non-zero status when it cannot find node, so the test is skipped instead
  // of failing on such a machine.
  if (std::system("node --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "node is not installed (scripts/deps.sh installs it)";
  mx::test::TempDir dir;
  const std::string file = dir / "opener-script.js";
  mx::test::write_file(file, harness());

  // Standard error is merged into the output, so the message of an exception thrown in the script
  // shows up in the failure text.
  std::string output;
  FILE* p = ::popen(("node '" + file + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  // fread returns 0 at the end of the output. Reading to the end before pclose lets node finish
  // writing.
  while (size_t n = std::fread(buf, 1, sizeof buf, p))
    output.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_EQ(status, 0) << output;

  std::vector<std::string> results;
  std::string no_api;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 matches at the start of the line only. Both prefixes are seven
    // characters long, hence substr(7); a bare "result:" yields the empty string of a click left
    // alone.
    if (line.rfind("result:", 0) == 0)
      results.push_back(line.substr(7));
    else if (line.rfind("no-api:", 0) == 0)
      no_api = line.substr(7);
  }
  // The counts have to agree before the loop below uses one index for both lists.
  ASSERT_EQ(results.size(), std::size(kCases)) << output;
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], kCases[i].taken) << kCases[i].name;
  EXPECT_EQ(no_api, "cancelled without a call");
}

} // namespace
