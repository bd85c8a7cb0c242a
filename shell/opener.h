// The URL and file opener: page commands that hand a URL or a file's folder to
// the desktop, and the window's own hand-offs of what the user clicked.
#pragma once

#include "shell/page_call.h"
#include "shell/page_watch.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mx::shell {

// Arguments {"url": "<address>"}: opens the address with the desktop's default handler.
inline constexpr std::string_view kOpenUrlCommand = "opener.open_url";
// Arguments {"path": "<item>"}: shows the folder that holds the item.
inline constexpr std::string_view kRevealCommand = "opener.reveal_in_folder";

// Decides whether an address may be opened at all, whoever asks.
using UrlFilter = std::function<bool(std::string_view url)>;

// Takes the opener's own commands (false for any other name). `url_allowed` is
// applied to every open request before anything starts; a refused address
// rejects the call with opener_refusal_text(url).
bool handle_opener_call(Invoke& call, const UrlFilter& url_allowed);

std::string opener_refusal_text(std::string_view url);

// The desktop's opener as the window uses it after the user's click: one click
// is one outside window, however many addresses the page sends out meanwhile.
// A request belongs to the gesture of the one before, and is dropped, when no
// new input of the user's came between them (`input`, a count of the user's
// presses) and it follows that request within kSameGesture; the same address
// is never handed on twice within kRepeat. UI thread only.
class OutsideOpener {
public:
  static constexpr std::chrono::seconds kSameGesture{1};
  static constexpr std::chrono::seconds kRepeat{2};
  using OpenFn = std::function<void(const std::string& url)>;
  OutsideOpener(NowFn now, OpenFn open) : now_(std::move(now)), open_(std::move(open)) {}
  // True when `url` was handed on.
  bool open(const std::string& url, unsigned long input);

private:
  NowFn now_;
  OpenFn open_;
  std::optional<Clock::time_point> last_request_, last_open_;
  unsigned long last_input_ = 0;
  std::string last_url_;
};

} // namespace mx::shell
