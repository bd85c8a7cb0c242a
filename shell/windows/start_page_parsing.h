// What the built-in start page understands, kept free of Win32 so it can be
// tested on its own: the page's texts and the addresses it can be navigated to.
#pragma once

#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace mx::shell::win {

struct StartPageTexts {
  std::string heading; // the h1 text
  std::string status;  // the initial text of the element with id "status"
};

// Takes the heading and the status line out of the embedded page's HTML. Tags
// inside the two elements are not expected; entities &amp; &lt; &gt; &quot;
// &#39; and numeric ones are decoded, blanks collapsed as HTML shows them.
std::optional<StartPageTexts> start_page_texts(std::string_view html);

enum class AddressKind { StartPage, External };

// `start_address` is the window's configured start address (relative, e.g.
// "index.html"); it and its asset-key form "/index.html" show the start page.
// http and https addresses go to the desktop's browser; anything else is an error.
Result<AddressKind> classify_address(std::string_view url, std::string_view start_address);

} // namespace mx::shell::win
