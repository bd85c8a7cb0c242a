/*
 * Compiles a URL pattern string into one glob per URL component and matches parsed URLs against
 * them. UrlPattern::parse tokenizes the string, then drives Parser, a state machine that cuts out
 * the raw text of the components the string spells out and fills in some that it skips. The texts
 * are compiled to literal runs and wildcards, and the literals of protocol, hostname and port are
 * then canonicalised, because matching compares bytes with what parse_url yields.
 */
#include "app/url_pattern.h"

#include <optional>

namespace mx::app {

namespace {

// ---- tokens -----------------------------------------------------------------

enum class Tok { Char, Escaped, InvalidChar, Asterisk, Modifier, End };

struct Token {
  Tok type;
  size_t index; // where it starts in the input
  char value;
};

bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

Result<std::vector<Token>> tokenize(std::string_view in) {
  std::vector<Token> out;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    switch (c) {
    case '*':
      out.push_back({Tok::Asterisk, i, c});
      break;
    case '?':
    case '+':
      // Accepted here because a '?' may start the search, which Parser decides from the context. A
      // modifier left inside a component's text is refused later by compile().
      out.push_back({Tok::Modifier, i, c});
      break;
    case '\\':
      if (i + 1 >= in.size())
        return Error{"URL pattern ends in an escape"};
      // `index` is the backslash's place and `value` the byte after it, so a cut at this token
      // never splits the escape. From here on, positions in the token list and in the input
      // differ.
      out.push_back({Tok::Escaped, i, in[i + 1]});
      ++i;
      break;
    case ':':
      // ":name" would be a named group; a bare ':' is text (lenient tokenizing).
      if (i + 1 < in.size() && name_start(in[i + 1]))
        return Error{"URL pattern groups are not supported: " + std::string(in)};
      out.push_back({Tok::InvalidChar, i, c});
      break;
    case '(':
    case ')':
    case '{':
    case '}':
      return Error{"URL pattern groups are not supported: " + std::string(in)};
    default:
      out.push_back({Tok::Char, i, c});
    }
  }
  // The sentinel's index is the input's length, so component_string() can find the end of the last
  // component as it does for the others.
  out.push_back({Tok::End, in.size(), 0});
  return out;
}

// ---- the constructor-string parser ------------------------------------------

enum class State {
  // Init and Authority only look ahead: they search for the character that settles what the text
  // is, then rewind so that the same tokens are read again in the right state.
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

int component_of(State s) {
  switch (s) {
  case State::Protocol:
    return UrlPattern::Protocol;
  case State::Username:
    return UrlPattern::Username;
  case State::Password:
    return UrlPattern::Password;
  case State::Hostname:
    return UrlPattern::Hostname;
  case State::Port:
    return UrlPattern::Port;
  case State::Pathname:
    return UrlPattern::Pathname;
  case State::Search:
    return UrlPattern::Search;
  case State::Hash:
    return UrlPattern::Hash;
  default:
    return -1;
  }
}

struct Parser {
  std::string_view input;
  std::vector<Token> tokens;
  // No value means the string left the component out, which later becomes "*"; an empty string is
  // a pattern that matches just the empty value.
  std::array<std::optional<std::string>, UrlPattern::kComponents> result;
  size_t index = 0;
  // How far the main loop moves after a step. A rewind or state change sets it to 0, because
  // `index` then already stands on the next token to read.
  size_t increment = 1;
  size_t component_start = 0;
  int bracket_depth = 0;
  bool protocol_special = false;
  State state = State::Init;

  bool text_char(size_t i, char c) const {
    // Callers look up to two tokens ahead, which can pass the end: in "a:" the ':' is token 1 of
    // 3.
    if (i >= tokens.size())
      return false;
    const auto& t = tokens[i];
    return (t.type == Tok::Char || t.type == Tok::Escaped || t.type == Tok::InvalidChar) &&
           t.value == c;
  }
  bool search_prefix() const {
    // tokenize() makes a bare '?' a Modifier, so this catches the escaped "\?", which starts the
    // search even straight after a wildcard.
    if (text_char(index, '?'))
      return true;
    if (tokens[index].value != '?' || tokens[index].type != Tok::Modifier)
      return false;
    // After a wildcard a '?' is its modifier, not the start of the search.
    return index == 0 || tokens[index - 1].type != Tok::Asterisk;
  }

  std::string component_string() const {
    const size_t from = tokens[component_start].index;
    const size_t to = tokens[index].index;
    return std::string(input.substr(from, to - from));
  }

  void rewind() {
    index = component_start;
    increment = 0;
  }

  void change_state(State next, size_t skip) {
    if (state != State::Init && state != State::Authority && state != State::Done)
      result[component_of(state)] = component_string();
    if (state != State::Init && next != State::Done) {
      const bool before_host = state == State::Protocol || state == State::Authority ||
                               state == State::Username || state == State::Password;
      if (before_host &&
          (next == State::Port || next == State::Pathname || next == State::Search ||
           next == State::Hash) &&
          !result[UrlPattern::Hostname])
        result[UrlPattern::Hostname] = "";
      const bool before_path = before_host || state == State::Hostname || state == State::Port;
      if (before_path && (next == State::Search || next == State::Hash) &&
          !result[UrlPattern::Pathname])
        result[UrlPattern::Pathname] = protocol_special ? "/" : "";
      if ((before_path || state == State::Pathname) && next == State::Hash &&
          !result[UrlPattern::Search])
        result[UrlPattern::Search] = "";
    }
    state = next;
    index += skip;
    component_start = index;
    increment = 0;
  }
};

// ---- components ---------------------------------------------------------------

using detail::Glob;

// A component's pattern text as literal runs and wildcards.
Result<Glob> compile(std::string_view text) {
  // Literals and wildcards alternate in the result: neighbouring characters join one run and "**"
  // gives one wildcard. glob_match() relies on this for its anchoring. "a\*b**" becomes the
  // literal "a*b" and a wildcard; empty text becomes an empty glob.
  Glob parts;
  auto literal = [&](char c) {
    if (parts.empty() || parts.back().wildcard)
      parts.push_back({false, {}});
    parts.back().literal.push_back(c);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '*') {
      if (parts.empty() || !parts.back().wildcard)
        parts.push_back({true, {}});
    } else if (c == '\\' && i + 1 < text.size()) {
      literal(text[++i]);
    } else if (c == '?' || c == '+' || c == '(' || c == ')' || c == '{' || c == '}') {
      return Error{"URL pattern syntax not supported: " + std::string(text)};
    } else {
      literal(c);
    }
  }
  return parts;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void lowercase(Glob& glob) {
  for (auto& part : glob)
    for (auto& ch : part.literal)
      ch = lower(ch);
}

// The whole value against literal runs and wildcards, as `.*` would match.
bool glob_match(const Glob& glob, std::string_view value) {
  if (glob.empty())
    return value.empty();
  // Literal runs must appear in order; the first is anchored at the start unless a
  // wildcard precedes it, the last at the end unless one follows. Taking the
  // leftmost place for the runs in between never loses a match.
  size_t pos = 0;
  for (size_t i = 0; i < glob.size(); ++i) {
    const auto& part = glob[i];
    if (part.wildcard)
      continue;
    const bool anchored_start = i == 0;
    const bool anchored_end = i + 1 == glob.size();
    if (anchored_start && anchored_end)
      return value == part.literal;
    if (anchored_start) {
      if (value.substr(0, part.literal.size()) != part.literal)
        return false;
      pos = part.literal.size();
    } else if (anchored_end) {
      // The size check keeps the last run off bytes already matched: "a*a" against "a" has pos 1
      // and needs 2 bytes, so it fails. It also keeps the subtraction from wrapping.
      return value.size() >= pos + part.literal.size() &&
             value.substr(value.size() - part.literal.size()) == part.literal;
    } else {
      const auto found = value.find(part.literal, pos);
      if (found == std::string_view::npos)
        return false;
      pos = found + part.literal.size();
    }
  }
  return true;
}

} // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  auto tokens = tokenize(pattern);
  if (!tokens)
    return tokens.error();
  Parser p{pattern, std::move(tokens.value()), {}};

  // A step that does not advance `index` has moved `state` on to a later one, so the loop ends
  // although tokens are read more than once.
  while (p.index < p.tokens.size()) {
    p.increment = 1;
    if (p.tokens[p.index].type == Tok::End) {
      if (p.state == State::Init) {
        // No protocol: a relative pattern, which needs a base URL we never have.
        return Error{"URL pattern without a protocol: " + std::string(pattern)};
      }
      if (p.state == State::Authority) {
        p.rewind();
        p.state = State::Hostname;
        p.index += p.increment;
        continue;
      }
      p.change_state(State::Done, 0);
      break;
    }
    switch (p.state) {
    case State::Init:
      if (p.text_char(p.index, ':')) {
        p.rewind();
        p.state = State::Protocol;
      }
      break;
    case State::Protocol:
      if (p.text_char(p.index, ':')) {
        auto protocol = compile(p.component_string());
        if (!protocol)
          return protocol.error();
        lowercase(protocol.value());
        // Does the protocol pattern admit any special scheme?
        for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"})
          if (glob_match(protocol.value(), scheme))
            p.protocol_special = true;
        State next = State::Pathname;
        size_t skip = 1;
        // "//" starts an authority under whatever scheme, and special schemes have one even
        // without it. Otherwise the pathname begins right after the ':', so "data:*" gets the
        // pathname "*" and an empty hostname.
        if (p.text_char(p.index + 1, '/') && p.text_char(p.index + 2, '/')) {
          next = State::Authority;
          skip = 3;
        } else if (p.protocol_special) {
          next = State::Authority;
        }
        p.change_state(next, skip);
      }
      break;
    case State::Authority:
      // The text so far turned out to be credentials, so it is read again as username and, after a
      // ':', password.
      if (p.text_char(p.index, '@')) {
        p.rewind();
        p.state = State::Username;
      } else if (p.text_char(p.index, '/') || p.search_prefix() || p.text_char(p.index, '#')) {
        p.rewind();
        p.state = State::Hostname;
      }
      break;
    case State::Username:
      if (p.text_char(p.index, ':'))
        p.change_state(State::Password, 1);
      else if (p.text_char(p.index, '@'))
        p.change_state(State::Hostname, 1);
      break;
    case State::Password:
      if (p.text_char(p.index, '@'))
        p.change_state(State::Hostname, 1);
      break;
    case State::Hostname:
      // Inside brackets a ':' belongs to an IPv6 address; at depth 0 it begins the port.
      if (p.text_char(p.index, '['))
        ++p.bracket_depth;
      else if (p.text_char(p.index, ']'))
        --p.bracket_depth;
      else if (p.text_char(p.index, ':') && p.bracket_depth == 0)
        p.change_state(State::Port, 1);
      else if (p.text_char(p.index, '/'))
        p.change_state(State::Pathname, 0);
      else if (p.search_prefix())
        p.change_state(State::Search, 1);
      else if (p.text_char(p.index, '#'))
        p.change_state(State::Hash, 1);
      break;
    case State::Port:
      if (p.text_char(p.index, '/'))
        p.change_state(State::Pathname, 0);
      else if (p.search_prefix())
        p.change_state(State::Search, 1);
      else if (p.text_char(p.index, '#'))
        p.change_state(State::Hash, 1);
      break;
    case State::Pathname:
      if (p.search_prefix())
        p.change_state(State::Search, 1);
      else if (p.text_char(p.index, '#'))
        p.change_state(State::Hash, 1);
      break;
    case State::Search:
      if (p.text_char(p.index, '#'))
        p.change_state(State::Hash, 1);
      break;
    case State::Hash:
    case State::Done:
      break;
    }
    p.index += p.increment;
  }
  // A hostname without a port means the default port only.
  if (p.result[Hostname] && !p.result[Port])
    p.result[Port] = "";

  UrlPattern out;
  for (int c = 0; c < kComponents; ++c) {
    // Components the string leaves out match anything.
    const std::string text = p.result[c].value_or("*");
    auto glob = compile(text);
    if (!glob)
      return glob.error();
    out.globs_[c] = std::move(glob.value());
  }

  // Canonicalise literals the way URL values are canonical.
  lowercase(out.globs_[Protocol]);
  auto& host = out.globs_[Hostname];
  if (host.size() == 1 && !host[0].wildcard) {
    auto canonical = parse_host(host[0].literal, p.protocol_special);
    if (!canonical)
      return Error{"URL pattern with an invalid hostname: " + std::string(pattern)};
    host[0].literal = *canonical;
  } else {
    lowercase(host);
  }
  auto& port = out.globs_[Port];
  for (const auto& part : port)
    for (char ch : part.literal)
      if (ch < '0' || ch > '9')
        return Error{"URL pattern with an invalid port: " + std::string(pattern)};
  if (port.size() == 1 && !port[0].wildcard) {
    // A literal port is a number like a URL's: no leading zeros, the default elided.
    unsigned long number = 0;
    for (char ch : port[0].literal) {
      number = number * 10 + static_cast<unsigned long>(ch - '0');
      // Tested after each digit, so `number` peaks at 655359 and a long run of digits cannot
      // overflow it.
      if (number > 65535)
        return Error{"URL pattern with an invalid port: " + std::string(pattern)};
    }
    port[0].literal = std::to_string(number);
    const auto& protocol = out.globs_[Protocol];
    if (protocol.size() == 1 && !protocol[0].wildcard &&
        default_port(protocol[0].literal) == number)
      port.clear();
  }
  return out;
}

bool UrlPattern::matches(const Url& url) const {
  // The order must be that of UrlPattern::Component, since values and globs are paired by index.
  // Absent parts become "", so a missing query and an empty one match alike.
  const std::string values[kComponents] = {
      url.scheme,
      url.username,
      url.password,
      url.host.value_or(""),
      url.port ? std::to_string(*url.port) : "",
      url.path,
      url.query.value_or(""),
      url.fragment.value_or(""),
  };
  for (int c = 0; c < kComponents; ++c)
    if (!glob_match(globs_[c], values[c]))
      return false;
  return true;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

// Reverses compile(): a literal '*' or '\' gets its backslash back, which tells it from a
// wildcard. The text is the canonical one, so an elided default port reads "".
std::string UrlPattern::component(Component c) const {
  std::string out;
  for (const auto& part : globs_[c]) {
    if (part.wildcard) {
      out += '*';
      continue;
    }
    for (char ch : part.literal) {
      if (ch == '*' || ch == '\\')
        out += '\\';
      out += ch;
    }
  }
  return out;
}

} // namespace mx::app
