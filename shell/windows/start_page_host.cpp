#include "shell/windows/start_page_host.h"

#include "platform/desktop.h"
#include "platform/windows/wide.h"
#include "shell/windows/start_page_parsing.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace mx::shell::win {
namespace {

// The start page's colours and sizes, in CSS pixels at 96 DPI.
constexpr COLORREF kPageBackground = RGB(0x10, 0x10, 0x14);
constexpr COLORREF kHeadingColour = RGB(0xf2, 0xf2, 0xf2);
constexpr COLORREF kStatusColour = RGB(0xc8, 0xc8, 0xc8);
constexpr int kHeadingPx = 22;
constexpr int kStatusPx = 16;
constexpr double kLineHeight = 1.5;
constexpr int kHeadingGapPx = 12;
constexpr wchar_t kFontFace[] = L"Segoe UI";

// Faces tried, in order, for text the page's font has no glyphs for (Chinese,
// mostly): what Windows links to its UI font, then common ones elsewhere.
constexpr const wchar_t* kFallbackFaces[] = {
    L"Microsoft YaHei UI", L"Microsoft YaHei",     L"SimSun",
    L"Noto Sans CJK SC",   L"WenQuanYi Micro Hei", L"Droid Sans Fallback",
};

constexpr wchar_t kViewClass[] = L"MarlowixStartPage";
constexpr wchar_t kTextClass[] = L"MarlowixStartPageText";
constexpr UINT kTextFormat = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;

HBRUSH page_brush() {
  static HBRUSH brush = CreateSolidBrush(kPageBackground);
  return brush;
}

std::wstring window_text(HWND hwnd) {
  const int len = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  text.resize(static_cast<std::size_t>(std::max(0, GetWindowTextW(hwnd, text.data(), len + 1))));
  return text;
}

HFONT make_font(int height, int weight, const wchar_t* face) {
  return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, face);
}

// Whether `font` has a glyph for every character of `text` (surrogate pairs and
// controls are not asked about).
bool covers(HFONT font, const std::wstring& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size());
  const DWORD got = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                     GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  if (got == GDI_ERROR)
    return true; // cannot tell: keep the page's font
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF))
      continue;
    if (glyphs[i] == 0xFFFF)
      return false;
  }
  return true;
}

int CALLBACK collect_family(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM out) {
  if (lf->lfFaceName[0] != L'@') // vertical variants
    reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(lf->lfFaceName);
  return 1;
}

std::vector<std::wstring> installed_families() {
  std::vector<std::wstring> names;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &lf, collect_family, reinterpret_cast<LPARAM>(&names), 0);
  ReleaseDC(nullptr, dc);
  return names;
}

// One line of the page (heading or status): a child window whose window text is
// the text shown, drawn in the page's font, or in a fallback font when the
// page's font lacks some of its characters.
class TextLine {
public:
  TextLine(int css_px, int weight, COLORREF colour, double scale)
      : height_(static_cast<int>(std::lround(css_px * scale))), weight_(weight), colour_(colour),
        line_box_(static_cast<int>(std::lround(css_px * kLineHeight * scale))),
        primary_(make_font(height_, weight_, kFontFace)) {}
  ~TextLine() {
    DeleteObject(primary_);
    if (fallback_)
      DeleteObject(fallback_);
  }
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;

  HWND hwnd() const { return hwnd_; }

  bool create(HWND parent, int id, const std::string& text);
  void set_text(const std::string& text);
  // Height of the laid-out text: whole lines of the page's line height.
  int block_height(int width) const;
  void paint(HDC dc, RECT rc) const;

private:
  void choose_font(const std::wstring& text);
  int font_height() const;

  int height_, weight_;
  COLORREF colour_;
  int line_box_;
  HFONT primary_;
  HFONT fallback_ = nullptr;
  HFONT current_ = nullptr;
  HWND hwnd_ = nullptr;
};

LRESULT CALLBACK text_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
  case WM_NCCREATE: {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    break;
  }
  case WM_ERASEBKGND:
    return 1;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(dc, &rc, page_brush());
    if (auto* line = reinterpret_cast<const TextLine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      line->paint(dc, rc);
    EndPaint(hwnd, &ps);
    return 0;
  }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool register_classes() {
  static const bool registered = [] {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = page_brush();
    wc.lpszClassName = kViewClass;
    if (!RegisterClassExW(&wc))
      return false;
    wc.lpfnWndProc = text_proc;
    wc.lpszClassName = kTextClass;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

bool TextLine::create(HWND parent, int id, const std::string& text) {
  hwnd_ = CreateWindowExW(0, kTextClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          GetModuleHandleW(nullptr), this);
  if (hwnd_)
    set_text(text);
  return hwnd_ != nullptr;
}

void TextLine::set_text(const std::string& text) {
  const std::wstring wide = platform::win::widen(text);
  choose_font(wide);
  SetWindowTextW(hwnd_, wide.c_str());
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TextLine::choose_font(const std::wstring& text) {
  if (covers(primary_, text)) {
    current_ = primary_;
    return;
  }
  if (fallback_ && covers(fallback_, text)) {
    current_ = fallback_;
    return;
  }
  auto try_face = [&](const wchar_t* face) {
    HFONT font = make_font(height_, weight_, face);
    if (font && covers(font, text)) {
      if (fallback_)
        DeleteObject(fallback_);
      fallback_ = current_ = font;
      return true;
    }
    if (font)
      DeleteObject(font);
    return false;
  };
  for (const wchar_t* face : kFallbackFaces)
    if (try_face(face))
      return;
  for (const auto& face : installed_families())
    if (try_face(face.c_str()))
      return;
  current_ = primary_; // nothing better: missing glyphs show as boxes
}

int TextLine::font_height() const {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, current_);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm.tmHeight > 0 ? tm.tmHeight : height_;
}

int TextLine::block_height(int width) const {
  std::wstring text = window_text(hwnd_);
  if (text.empty())
    text = L" ";
  RECT rc{0, 0, width, 0};
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, current_);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, kTextFormat | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  const int fh = font_height();
  const int lines = std::max(1, static_cast<int>((rc.bottom + fh - 1) / fh));
  return lines * std::max(line_box_, fh);
}

void TextLine::paint(HDC dc, RECT rc) const {
  const std::wstring text = window_text(hwnd_);
  HGDIOBJ old = SelectObject(dc, current_);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour_);
  // The first line sits in the middle of its line box, as CSS places it; further
  // lines follow at the font's own spacing.
  RECT box = rc;
  box.top += std::max(0, line_box_ - font_height()) / 2;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, kTextFormat);
  SelectObject(dc, old);
}

class NativeStartPage final : public PageHost {
public:
  NativeStartPage(const Options& options, unsigned dpi)
      : start_address_(kStartOrigin + options.start_page.key), texts_(options.texts),
        heading_(kHeadingPx, FW_SEMIBOLD, kHeadingColour, dpi / 96.0),
        status_(kStatusPx, FW_NORMAL, kStatusColour, dpi / 96.0),
        gap_(static_cast<int>(std::lround(kHeadingGapPx * dpi / 96.0))) {
    // The page's own texts when the embedded page can be read, else the title.
    const auto& bytes = options.start_page.bytes;
    const std::string_view html(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto texts = start_page_texts(html)) {
      heading_text_ = texts->heading;
      initial_status_ = texts->status;
    }
    if (heading_text_.empty())
      heading_text_ = options.title;
    if (initial_status_.empty())
      initial_status_ = texts_.starting;
  }

  Result<void> create(HWND parent) {
    if (!register_classes())
      return Error{"could not register the start page's window classes"};
    RECT rc{};
    GetClientRect(parent, &rc);
    view_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                            rc.right, rc.bottom, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStartPageViewId)),
                            GetModuleHandleW(nullptr), nullptr);
    if (!view_)
      return Error{"could not create the start page's view"};
    if (!heading_.create(view_, kHeadingId, heading_text_) ||
        !status_.create(view_, kStatusId, initial_status_))
      return Error{"could not create the start page's texts"};
    layout(rc.right, rc.bottom);
    return {};
  }

  void navigate(const std::string& url, EngineEvents& events) override {
    auto kind = classify_address(url, start_address_);
    if (kind && *kind == AddressKind::StartPage) {
      // A fresh load of the start page, which then shows the kept status.
      set_status(initial_status_);
      events.committed(url);
      events.start_page_ready();
      return;
    }
    // What the window shows is still the drawn page: its status line says what
    // became of the address.
    events.committed(url);
    events.start_page_ready();
    if (!kind) {
      set_status(kind.error().text);
      return;
    }
    // No engine to show the address in: the desktop's browser shows it instead.
    if (auto opened = platform::open_with_default_handler(url))
      set_status(texts_.opened + url);
    else
      set_status(texts_.not_opened + url + "：" + opened.error().text);
  }

  void show_status(const std::string& text) override { set_status(text); }

  void resize(int width, int height) override {
    MoveWindow(view_, 0, 0, width, height, TRUE);
    layout(width, height);
  }

  void focus() override { SetFocus(view_); }

private:
  // The heading and the status line as one block, centred both ways.
  void layout(int width, int height) {
    if (!view_)
      return;
    const int heading_h = heading_.block_height(width);
    const int status_h = status_.block_height(width);
    const int top = (height - (heading_h + gap_ + status_h)) / 2;
    MoveWindow(heading_.hwnd(), 0, top, width, heading_h, TRUE);
    MoveWindow(status_.hwnd(), 0, top + heading_h + gap_, width, status_h, TRUE);
  }

  void set_status(const std::string& text) {
    status_.set_text(text);
    RECT rc{};
    GetClientRect(view_, &rc);
    layout(rc.right, rc.bottom);
  }

  std::string start_address_;
  Texts texts_;
  std::string heading_text_;
  std::string initial_status_;
  TextLine heading_;
  TextLine status_;
  int gap_;
  HWND view_ = nullptr;
};

} // namespace

// The one place that decides which host shows pages; an engine host goes here.
Result<std::unique_ptr<PageHost>> create_page_host(HWND parent, const Options& options,
                                                   unsigned dpi) {
  auto page = std::make_unique<NativeStartPage>(options, dpi);
  if (auto created = page->create(parent); !created)
    return created.error();
  return std::unique_ptr<PageHost>(std::move(page));
}

} // namespace mx::shell::win
