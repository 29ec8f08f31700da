/*
 * Wraps a native EDIT child window and keeps its font, margins and position in step with the
 * parent's scale. The constructor creates and subclasses the box, after which SetRect drives
 * layout: it reapplies the font if the scale has changed, then measures that font to place the
 * box. Keys pass through the subclass procedure to the key callback, while colour and focus
 * notifications reach the peer through its parent. If creation fails the handle stays empty, and
 * the text, placement, visibility and focus setters do nothing.
 */
#include "ui/win32/win32_edit_peer.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>

#include "platform/wide_text.h"
#include "platform/win/com_ptr.h"
#include "ui/win32/win32_api.h"

namespace ui {
namespace {

// COLORREF keeps red in the low byte, so red and blue swap places and alpha is dropped: 0xFF3366CC
// becomes 0x00CC6633.
COLORREF ColorRefOf(std::uint32_t argb) {
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

constexpr UINT_PTR kSubclassId = 1;

}  // namespace

Win32EditPeer::Win32EditPeer(::HWND parent, const EditStyle& style, std::function<int()> scale,
                             std::function<bool(WPARAM, bool)> on_key)
    : parent_(parent), style_(style), scale_(std::move(scale)), on_key_(std::move(on_key)) {
  // Created without WS_VISIBLE and with no size, so nothing shows until SetRect and SetVisible are
  // called.
  edit_.reset(CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT, 0,
                              0, 0, 0, parent_, nullptr, GetModuleHandleW(nullptr), nullptr));
  if (edit_.get() == nullptr) return;
  // The parent finds the peer behind its colour and focus notifications.
  SetWindowLongPtrW(edit_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowSubclass(edit_.get(), SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  brush_.reset(CreateSolidBrush(ColorRefOf(style_.bk_color)));
  ApplyFont();
}

Win32EditPeer::~Win32EditPeer() {
  if (edit_.get() != nullptr) {
    // Destroying the window still sends it messages, so the procedure and the back pointer are
    // detached first and neither can reach a peer being torn down.
    RemoveWindowSubclass(edit_.get(), SubclassProc, kSubclassId);
    SetWindowLongPtrW(edit_.get(), GWLP_USERDATA, 0);
    // Before the font and brush it draws with go.
    edit_.reset();
  }
}

LRESULT CALLBACK Win32EditPeer::SubclassProc(::HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                             UINT_PTR id, DWORD_PTR self_data) {
  (void)id;
  auto* self = reinterpret_cast<Win32EditPeer*>(self_data);
  if (msg == WM_GETDLGCODE) {
    // The box takes typing; Tab, Enter and Escape stay the window's.
    return DefSubclassProc(hwnd, msg, wparam, lparam) | DLGC_WANTALLKEYS;
  }
  if (msg == WM_KEYDOWN && (wparam == VK_TAB || wparam == VK_RETURN || wparam == VK_ESCAPE)) {
    // A key the callback declines, or one with no callback set, falls through to the edit
    // control's own handling.
    if (self->on_key_ && self->on_key_(wparam, (GetKeyState(VK_SHIFT) & 0x8000) != 0)) return 0;
  }
  if (msg == WM_CHAR && (wparam == '\t' || wparam == '\r' || wparam == 0x1B)) {
    return 0;  // no beep for the keys the window took
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

void Win32EditPeer::ApplyFont() {
  const int scale = std::max(1, scale_ ? scale_() : 1);
  // SetRect calls this at every placement, so an unchanged scale must return early. After a failed
  // creation font_ keeps its old value and the next call tries again.
  if (scale == font_scale_ && font_.get() != nullptr) return;
  const std::wstring face = platform::Utf8ToWide(style_.font_family);
  // A negative height asks for character height rather than cell height: size 12 at scale 2 gives
  // -24.
  platform::UniqueFont font(CreateFontW(-style_.font_size * scale, 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                        DEFAULT_PITCH | FF_SWISS, face.c_str()));
  if (!font) return;
  // The box switches to the new font before the move below frees the old one, so it never holds a
  // deleted handle.
  SendMessageW(edit_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  font_ = std::move(font);
  font_scale_ = scale;
  SendMessageW(edit_.get(), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
               MAKELPARAM(style_.text_padding.left * scale, style_.text_padding.right * scale));
}

HBRUSH Win32EditPeer::OnColor(HDC dc) const {
  SetTextColor(dc, ColorRefOf(style_.text_color));
  SetBkColor(dc, ColorRefOf(style_.bk_color));
  return brush_.get();
}

void Win32EditPeer::OnFocusIn() {
  if (on_focus_) on_focus_();
}

std::string Win32EditPeer::GetText() const {
  if (edit_.get() == nullptr) return {};
  const int length = GetWindowTextLengthW(edit_.get());
  // One extra element for the terminator, which the copied count leaves out. The resize then trims
  // to what was really copied.
  std::wstring text(static_cast<size_t>(std::max(0, length)) + 1, L'\0');
  const int copied = GetWindowTextW(edit_.get(), text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(0, copied)));
  return platform::WideToUtf8(text);
}

void Win32EditPeer::SetText(const std::string& text) {
  if (edit_.get() != nullptr) SetWindowTextW(edit_.get(), platform::Utf8ToWide(text).c_str());
}

void Win32EditPeer::SetRect(const UiRect& rect) {
  rect_ = rect;
  if (edit_.get() == nullptr) return;
  ApplyFont();
  const int scale = font_scale_ > 0 ? font_scale_ : 1;
  // One line of the font high, centred in the control's box; the box's own
  // background is drawn by the window around it.
  TEXTMETRICW metrics{};
  {
    // A window DC starts with the system font, so the box's font must be selected for the metrics
    // to match.
    const platform::WindowDc dc(edit_.get());
    const platform::SelectedObject selected(dc.get(), font_.get());
    GetTextMetricsW(dc.get(), &metrics);
  }
  const int box_height = rect.height() * scale;
  // With a box 30 high at scale 2 and tmHeight 32, box_height is 60, line is 34 and the offset
  // from the top is 13. The min keeps the line inside a short box.
  const int line = std::min(box_height, static_cast<int>(metrics.tmHeight) + 2);
  const int top = rect.top * scale + (box_height - line) / 2;
  MoveWindow(edit_.get(), rect.left * scale, top, rect.width() * scale, line, TRUE);
}

void Win32EditPeer::SetVisible(bool visible) {
  if (edit_.get() != nullptr) ShowWindow(edit_.get(), visible ? SW_SHOWNA : SW_HIDE);
}

void Win32EditPeer::SetEnabled(bool enabled) {
  if (edit_.get() != nullptr) EnableWindow(edit_.get(), enabled ? TRUE : FALSE);
}

void Win32EditPeer::SetFocus(bool focus) {
  if (edit_.get() == nullptr) return;
  if (focus) {
    ::SetFocus(edit_.get());
    // The range 0 to -1 selects the whole text, so typing replaces it.
    SendMessageW(edit_.get(), EM_SETSEL, 0, -1);
  } else if (::GetFocus() == edit_.get()) {
    ::SetFocus(parent_);
  }
}

void Win32EditPeer::SetFocusHandler(std::function<void()> on_focus) {
  on_focus_ = std::move(on_focus);
}

void Win32EditPeer::SetAccessibleName(const std::string& name) {
  accessible_name_ = name;
  if (edit_.get() == nullptr) return;
  // The box is its own accessible object (the system's); its name is set
  // through the annotation service, which both MSAA and UI Automation read.
  platform::ComPtr<IAccPropServices> services;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IAccPropServices, reinterpret_cast<void**>(services.out()))) ||
      !services) {
    return;
  }
  const std::wstring wide = platform::Utf8ToWide(name);
  services->SetHwndPropStr(edit_.get(), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                           PROPID_ACC_NAME, wide.c_str());
}

}  // namespace ui
