// The URL and file opener: page commands that hand a URL or a file's folder to
// the desktop.
#pragma once

#include "shell/page_call.h"

#include <functional>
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

} // namespace mx::shell
