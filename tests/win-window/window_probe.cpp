// Reads the main window of a running shell from outside, through Win32 alone:
// geometry, the start page's texts (WM_GETTEXT on its controls), and every
// control inside it: "control CLASS shown|hidden [checked|unchecked] TEXT" (the
// check state for buttons). With "next" it then presses the dialog's Next or
// Finish button (control 1), as a user would.
//
//   mx_window_probe.exe [TITLE [next]]      (default "Marlowix")
//
// Prints "found 0" and exits 1 when no such top-level window exists.
#include "shell/windows/start_page_host.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

// The first call measures and the second converts. Lengths are passed explicitly, so the result
// holds no terminator; empty input returns early because the API treats a zero length as an error.
std::string utf8(const std::wstring& w) {
  if (w.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// WM_GETTEXT across processes; the text escaped so that one line stays one line.
std::string text_of(HWND hwnd) {
  if (!hwnd)
    return "<none>";
  DWORD_PTR len = 0;
  // Each request waits at most about two seconds, so a shell that has stopped pumping messages
  // yields "<no answer>" instead of blocking the probe.
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len))
    return "<no answer>";
  // WM_GETTEXT counts the terminator in the buffer size but not in its result, hence one extra
  // character here and the resize to the returned count afterwards.
  std::wstring buf(len + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(buf.data()),
                           SMTO_ABORTIFHUNG, 2000, &got))
    return "<no answer>";
  buf.resize(got);
  std::string out;
  // Working byte by byte is fine for UTF-8, since the bytes of a multi-byte character are all
  // above 0x7f and never match an escape. Backslash is doubled so that a literal "\n" in the text
  // stays distinct from a line break.
  for (char c : utf8(buf)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out.push_back(c);
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  std::wstring title = L"Marlowix";
  if (argc > 1) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, nullptr, 0);
    title.assign(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, title.data(), n);
  }
  HWND main = FindWindowW(nullptr, title.c_str());
  if (!main) {
    say("found 0");
    return 1;
  }
  say("found 1");
  wchar_t cls[256] = {};
  GetClassNameW(main, cls, 256);
  say("class " + utf8(cls));
  RECT client{}, frame{};
  GetClientRect(main, &client);
  GetWindowRect(main, &frame);
  POINT origin{0, 0};
  ClientToScreen(main, &origin);
  say("client " + std::to_string(client.right) + " " + std::to_string(client.bottom));
  say("client-origin " + std::to_string(origin.x) + " " + std::to_string(origin.y));
  say("window " + std::to_string(frame.left) + " " + std::to_string(frame.top) + " " +
      std::to_string(frame.right) + " " + std::to_string(frame.bottom));
  say("screen " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " " +
      std::to_string(GetSystemMetrics(SM_CYSCREEN)));
  // Wine keeps the X11 window behind a top-level window in this property.
  if (HANDLE x11 = GetPropW(main, L"__wine_x11_whole_window"))
    say("x11-window " + std::to_string(reinterpret_cast<std::uintptr_t>(x11)));
  const LONG style = GetWindowLongW(main, GWL_STYLE);
  say(std::string("style overlapped-window ") +
      ((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW ? "yes" : "no") + " visible " +
      ((style & WS_VISIBLE) ? "yes" : "no"));
  using namespace mx::shell::win;
  HWND view = GetDlgItem(main, kStartPageViewId);
  say("heading " + text_of(view ? GetDlgItem(view, kHeadingId) : nullptr));
  say("status " + text_of(view ? GetDlgItem(view, kStatusId) : nullptr));
  EnumChildWindows(
      main,
      [](HWND control, LPARAM) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(control, name, 64);
        std::string line =
            "control " + utf8(name) + (IsWindowVisible(control) ? " shown" : " hidden");
        DWORD_PTR check = 0;
        if (std::wstring_view(name) == L"Button" &&
            SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &check))
          line += check == BST_CHECKED ? " checked" : " unchecked";
        say(line + " " + text_of(control));
        return TRUE;
      },
      0);
  if (argc > 2 && std::string_view(argv[2]) == "next")
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(main, 1)));
  return 0;
}
