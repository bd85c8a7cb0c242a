/*
 * Turns a suggested name into a usable file name in a fixed order: folders off, bad bytes
 * replaced, dots and spaces trimmed, device names prefixed, length cut. Trimming must come before
 * the empty check and the device test, which both look at the trimmed name. The length check
 * follows the prefix because the added underscore counts towards the limit. The helpers work on
 * bytes and keep no state.
 */
#include "shell/download_name.h"

#include <array>
#include <cctype>

namespace mx::shell {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_length(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty; the caller's loop condition ensures
  // that.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (b0 < 0x80)
    return 1;
  if ((b0 & 0xe0) == 0xc0) {
    n = 2, min = 0x80, cp = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3, min = 0x800, cp = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n)
    return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80)
      return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // `min` rejects overlong forms: C0 AF decodes to 0x2f, a slash, but is below 0x80 and so counts
  // as invalid. Surrogates and values past 0x10ffff are refused too.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}

bool forbidden(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, with any extension.
bool device_name(std::string_view name) {
  // Only the part before the first dot counts, so "nul.tar.gz" is tested as "NUL"; trailing spaces
  // are dropped below, so "con .txt" is tested as "CON".
  const auto stem = name.substr(0, name.find('.'));
  std::string upper;
  for (char c : stem)
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  while (!upper.empty() && upper.back() == ' ')
    upper.pop_back();
  for (const char* d : {"CON", "PRN", "AUX", "NUL"})
    if (upper == d)
      return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// The longest prefix of `s` of at most `max` bytes that ends between characters.
std::string_view cut(std::string_view s, std::size_t max) {
  if (s.size() <= max)
    return s;
  std::size_t end = max;
  // s[end] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so step back to that character's lead byte.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
    --end;
  return s.substr(0, end);
}

} // namespace

std::string safe_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);

  std::string name;
  for (std::size_t i = 0; i < suggested.size();) {
    const std::size_t n = utf8_length(suggested.substr(i));
    // Skip one byte only, so reading resumes at the next possible character: E2 82 41 becomes
    // "__A".
    if (n == 0) {
      name.push_back('_');
      ++i;
      continue;
    }
    if (n == 1 && forbidden(suggested[i]))
      name.push_back('_');
    else
      name.append(suggested.substr(i, n));
    i += n;
  }

  // A name of nothing but dots and spaces, such as "..", is erased whole here and ends as the
  // fallback.
  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  const auto last = name.find_last_not_of(". ");
  name.erase(last == std::string::npos ? 0 : last + 1);
  if (name.empty())
    return kFallbackDownloadName;
  if (device_name(name))
    name = "_" + name;

  if (name.size() > kMaxDownloadName) {
    // Keep a short extension: it decides what opens the file.
    const auto dot = name.rfind('.');
    // The 16 bytes include the dot. A 300-byte name ending in ".pdf" keeps those 4 bytes and has
    // the rest cut to at most 196.
    const std::string_view ext = dot != std::string::npos && name.size() - dot <= 16
                                     ? std::string_view(name).substr(dot)
                                     : std::string_view();
    std::string shortened(cut(std::string_view(name).substr(0, name.size() - ext.size()),
                              kMaxDownloadName - ext.size()));
    while (!shortened.empty() && (shortened.back() == '.' || shortened.back() == ' '))
      shortened.pop_back();
    name =
        shortened.empty() ? kFallbackDownloadName + std::string(ext) : shortened + std::string(ext);
  }
  return name;
}

std::string download_start_folder(std::string_view downloads_dir, std::string_view home_dir) {
  return std::string(downloads_dir.empty() ? home_dir : downloads_dir);
}

} // namespace mx::shell
