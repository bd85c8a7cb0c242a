#include "shell/opener.h"

#include "platform/desktop.h"

#include <cctype>
#include <optional>

namespace mx::shell {

namespace {

// ---- just enough JSON to read one string member of the arguments object -----

struct JsonReader {
  std::string_view s;
  size_t i = 0;

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
      ++i;
  }
  bool eat(char c) {
    space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }
  std::optional<unsigned> hex4() {
    if (i + 4 > s.size())
      return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex(s[i++]);
      if (d < 0)
        return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }
  static void utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  std::optional<std::string> string() {
    if (!eat('"'))
      return std::nullopt;
    std::string out;
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '"')
        return out;
      if (static_cast<unsigned char>(c) < 0x20)
        return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i >= s.size())
        return std::nullopt;
      switch (s[i++]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto hi = hex4();
        if (!hi)
          return std::nullopt;
        char32_t cp = *hi;
        if (cp >= 0xd800 && cp <= 0xdbff) {
          if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u')
            return std::nullopt;
          i += 2;
          auto lo = hex4();
          if (!lo || *lo < 0xdc00 || *lo > 0xdfff)
            return std::nullopt;
          cp = 0x10000 + ((cp - 0xd800) << 10) + (*lo - 0xdc00);
        } else if (cp >= 0xdc00 && cp <= 0xdfff) {
          return std::nullopt;
        }
        utf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Skips any value; false on malformed input.
  bool skip_value(int depth = 0) {
    if (depth > 64)
      return false;
    space();
    if (i >= s.size())
      return false;
    const char c = s[i];
    if (c == '"')
      return string().has_value();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i;
      if (eat(close))
        return true;
      do {
        if (c == '{' && (!string() || !eat(':')))
          return false;
        if (!skip_value(depth + 1))
          return false;
      } while (eat(','));
      return eat(close);
    }
    // A number, true, false or null: a run of their characters.
    const size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' ||
                            s[i] == '+' || s[i] == '.'))
      ++i;
    return i > start;
  }
};

// The string member `key` of the JSON object `json`; nothing when it is absent,
// not a string, or the text is not a well-formed object.
std::optional<std::string> string_member(std::string_view json, std::string_view key) {
  JsonReader r{json};
  if (!r.eat('{'))
    return std::nullopt;
  std::optional<std::string> found;
  if (!r.eat('}')) {
    do {
      auto name = r.string();
      if (!name || !r.eat(':'))
        return std::nullopt;
      r.space();
      if (*name == key && r.i < json.size() && json[r.i] == '"') {
        found = r.string();
        if (!found)
          return std::nullopt;
      } else if (!r.skip_value()) {
        return std::nullopt;
      }
    } while (r.eat(','));
    if (!r.eat('}'))
      return std::nullopt;
  }
  r.space();
  if (r.i != json.size())
    return std::nullopt;
  return found;
}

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

Plugin make_opener_plugin(UrlFilter url_allowed) {
  Plugin plugin;
  plugin.name = "opener";
  plugin.page_script = opener_page_script();
  plugin.handler = [allowed = std::move(url_allowed)](Invoke& call) {
    if (call.command == kOpenUrlCommand) {
      auto url = string_member(call.payload_json, "url");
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
      auto path = string_member(call.payload_json, "path");
      if (!path || path->empty())
        call.responder.reject("opener.reveal_in_folder needs the string argument \"path\"");
      else
        answer(call.responder, platform::reveal_in_folder(*path));
      return true;
    }
    return false;
  };
  return plugin;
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
