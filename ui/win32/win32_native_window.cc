/*
 * Puts the toolkit's NativeWindow interface on a Win32 popup. Create registers the class and
 * passes the new object along as creation data; WindowProc keeps it in the window's user data, and
 * HandleMessage then turns messages into host calls in logical pixels. Three fields drive the
 * geometry: size_ and round_corner_ in layout pixels, and scale_ as the factor to device pixels.
 * Code that changes one of them stores it first and resizes or reshapes afterwards, because the
 * messages sent during that step read the stored values.
 */
#include "ui/win32/win32_native_window.h"

#include "ui/win32/gdiplus_canvas.h"
#include "ui/win32/uia/win32_accessible.h"
#include "ui/win32/win32_edit_peer.h"
// After the toolkit's headers.
#include <gdiplus.h>
#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "platform/wide_text.h"
#include "ui/win32/win32_api.h"

namespace ui {
namespace {

// Borderless and not resizable; a system menu and a minimise box, so the
// taskbar can minimise, restore and close the window.
constexpr DWORD kStyle = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

// GetDpiForWindow exists from Windows 10 1607; older systems have the
// system DPI only.
UINT DpiOf(::HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(::HWND);
  // Looked up once per process; the result is kept even when it is null.
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi != nullptr && hwnd != nullptr) {
    const UINT dpi = get_dpi(hwnd);
    if (dpi != 0) return dpi;
  }
  // A null window, as when Create has no owner, ends up here too. The screen DC gives the system
  // DPI, and 96 (100 %) is used if that fails as well.
  const platform::WindowDc screen(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// 100 % and 125 % draw at 1, 175 % and more at 2: the skin has 1x and 2x images.
int ScaleOf(UINT dpi) {
  // Whole scales only, turning over just above 150 %: 144 gives 191 / 96 = 1, 145 gives 192 / 96 =
  // 2. A DPI below 49 would give 0, so the result is held at 1; ToLogical divides by it.
  return std::max(1, static_cast<int>((dpi + 47) / 96));
}

// The system's cursors by id (the IDC_ names are narrow-string ids here).
HCURSOR SystemCursor(bool hand) {
  // These are shared system cursors, which must not be destroyed.
  return LoadCursorW(nullptr, MAKEINTRESOURCEW(hand ? 32649 : 32512));  // IDC_HAND, IDC_ARROW
}

// Several windows may use one class name. Registering a name twice fails, so an existing class
// counts as success; its window procedure stays the one it was first registered with.
bool RegisterWindowClass(const std::wstring& name, WNDPROC proc) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, name.c_str(), &existing)) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = proc;
  window_class.hInstance = instance;
  window_class.hCursor = SystemCursor(false);
  window_class.lpszClassName = name.c_str();
  return RegisterClassExW(&window_class) != 0;
}

}  // namespace

// Null when the class or the window cannot be made. The object keeps a reference to host, so host
// must outlive it.
std::unique_ptr<Win32NativeWindow> Win32NativeWindow::Create(NativeWindowHost& host, ::HWND owner,
                                                             const NativeWindowSpec& spec) {
  const std::wstring class_name = platform::Utf8ToWide(spec.class_name);
  if (!RegisterWindowClass(class_name, WindowProc)) return nullptr;
  std::unique_ptr<Win32NativeWindow> window(new Win32NativeWindow(host, spec));
  // There is no window to ask for its DPI yet, so the owner's decides the first size. ApplyScale
  // below corrects it when the window opens on a monitor with another DPI.
  window->scale_ = ScaleOf(DpiOf(owner));
  const std::wstring title = platform::Utf8ToWide(spec.title);
  // WindowProc takes the object from the creation data on WM_NCCREATE.
  ::HWND hwnd = CreateWindowExW(0, class_name.c_str(), title.c_str(), kStyle, spec.x, spec.y,
                                std::max(1, spec.size.cx * window->scale_),
                                std::max(1, spec.size.cy * window->scale_), owner, nullptr,
                                GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) {
    // The system destroyed what WM_NCCREATE saw.
    (void)window->hwnd_.release();
    return nullptr;
  }
  window->ApplyScale(DpiOf(hwnd), nullptr);
  window->tree_ = std::make_unique<Win32AccessibleTree>(hwnd, host);
  return window;
}

Win32NativeWindow::Win32NativeWindow(NativeWindowHost& host, const NativeWindowSpec& spec)
    : host_(host), size_(spec.size) {}

Win32NativeWindow::~Win32NativeWindow() {
  // Clients may keep the providers: from here on they reach no control.
  tree_.reset();
  if (hwnd_) {
    // With the slot cleared, WindowProc gives the messages of the destruction to the system, and
    // none of them reaches the host.
    SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
    // Before the icons it shows go.
    hwnd_.reset();
  }
}

LRESULT CALLBACK Win32NativeWindow::WindowProc(::HWND hwnd, UINT msg, WPARAM wparam,
                                               LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32NativeWindow*>(create->lpCreateParams);
    // Set here rather than after CreateWindowExW returns, because HandleMessage already needs the
    // handle for the messages sent during creation.
    self->hwnd_.reset(hwnd);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE or after the destructor cleared the slot have no object.
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->HandleMessage(msg, wparam, lparam);
}

// The coordinates are signed: with the mouse captured, a point left of or above the window is
// negative. Halves are kept, so 31 at scale 2 becomes 15.5.
void Win32NativeWindow::ToLogical(LPARAM lparam, double* x, double* y) const {
  *x = static_cast<double>(GET_X_LPARAM(lparam)) / scale_;
  *y = static_cast<double>(GET_Y_LPARAM(lparam)) / scale_;
}

// A case that returns has dealt with the message; one that breaks out of the switch leaves it to
// DefWindowProcW.
LRESULT Win32NativeWindow::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  double x = 0;
  double y = 0;
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // the back buffer covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd_.get(), &paint);
      if (dc != nullptr) Paint(dc);
      EndPaint(hwnd_.get(), &paint);
      return 0;
    }
    // The sender supplies the DC, so there is no BeginPaint and the window's update region stays
    // as it is.
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_MOUSEMOVE:
      // A leave request is good for one WM_MOUSELEAVE, so it is made again on the first move after
      // each leave. This happens while input is disabled too, which keeps the flag in step with
      // the system.
      if (!tracking_leave_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_.get(), 0};
        tracking_leave_ = TrackMouseEvent(&track) != FALSE;
      }
      if (host_.IsInputEnabled()) {
        ToLogical(lparam, &x, &y);
        host_.OnNativeMouseMove(x, y);
      }
      return 0;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      if (host_.IsInputEnabled()) host_.OnNativeMouseLeave();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!host_.IsInputEnabled()) return 0;
      ToLogical(lparam, &x, &y);
      // True means the host took the press. Capturing the mouse then brings the button-up here
      // even when it happens outside the window.
      if (host_.OnNativeMouseDown(x, y)) {
        pressed_ = true;
        SetCapture(hwnd_.get());
      } else {
        // Not a control: the press moves the window, as on its caption.
        ReleaseCapture();
        // The system runs its move loop inside this call. pressed_ stays false, so the host gets
        // no OnNativeMouseUp for a press that dragged the window.
        SendMessageW(hwnd_.get(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
      }
      return 0;
    case WM_LBUTTONUP:
      if (pressed_) {
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight back into this
        // method.
        pressed_ = false;
        ReleaseCapture();
        if (host_.IsInputEnabled()) {
          ToLogical(lparam, &x, &y);
          host_.OnNativeMouseUp(x, y);
        }
      }
      return 0;
    case WM_CAPTURECHANGED:
      // The capture may have gone to another window, so a later button-up must not complete this
      // press.
      pressed_ = false;
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        // The message carries no position, so the pointer is asked for and converted by hand.
        // Returning TRUE stops the system from putting back the class's arrow.
        POINT point;
        GetCursorPos(&point);
        ScreenToClient(hwnd_.get(), &point);
        const bool hand = host_.IsInputEnabled() &&
                          host_.WantsHandCursorAt(static_cast<double>(point.x) / scale_,
                                                  static_cast<double>(point.y) / scale_);
        SetCursor(SystemCursor(hand));
        return TRUE;
      }
      break;
    case WM_KEYDOWN:
      if (host_.IsInputEnabled() &&
          host_.OnNativeKey(static_cast<WPARAM>(wparam), (GetKeyState(VK_SHIFT) & 0x8000) != 0)) {
        return 0;
      }
      break;
    // The default handling would destroy the window at once, so it must not run.
    case WM_CLOSE:
      // Alt+F4, the taskbar's close: the window decides (a confirmation may follow).
      host_.OnNativeCloseRequest();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // Smallest and largest size are equal: a 400 x 300 layout at scale 2 gives 800 x 600 for
      // both. An empty size leaves the system's limits alone.
      const LONG w = size_.cx * scale_;
      const LONG h = size_.cy * scale_;
      if (w > 0 && h > 0) {
        info->ptMinTrackSize = {w, h};
        info->ptMaxTrackSize = {w, h};
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // Fixed size, whoever asks: the layout's size at the window's scale.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      // The requested size is overwritten, so a resize takes effect only if size_ or scale_ was
      // changed before SetWindowPos. With SWP_NOSIZE the size fields mean nothing and are left
      // alone.
      if (!(pos->flags & SWP_NOSIZE) && size_.cx > 0 && size_.cy > 0) {
        pos->cx = size_.cx * scale_;
        pos->cy = size_.cy * scale_;
      }
      return 0;
    }
    case WM_DPICHANGED:
      // The high word is the new DPI, and lparam points to the rectangle the system suggests.
      ApplyScale(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    // A read-only or disabled edit box asks with the STATIC message. The child's user data is read
    // as its Win32EditPeer here and in WM_COMMAND, so a child window must keep either that pointer
    // or null there.
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      auto* peer = reinterpret_cast<Win32EditPeer*>(
          GetWindowLongPtrW(reinterpret_cast<::HWND>(lparam), GWLP_USERDATA));
      if (peer != nullptr)
        return reinterpret_cast<LRESULT>(peer->OnColor(reinterpret_cast<HDC>(wparam)));
      break;
    }
    case WM_COMMAND:
      if (HIWORD(wparam) == EN_SETFOCUS) {
        auto* peer = reinterpret_cast<Win32EditPeer*>(
            GetWindowLongPtrW(reinterpret_cast<::HWND>(lparam), GWLP_USERDATA));
        if (peer != nullptr) peer->OnFocusIn();
        return 0;
      }
      break;
    case WM_GETOBJECT: {
      LRESULT result = 0;
      // tree_ is null until Create has finished and again once the destructor has begun; the
      // system answers in the meantime.
      if (tree_ && tree_->OnGetObject(wparam, lparam, &result)) return result;
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_.get(), msg, wparam, lparam);
}

void Win32NativeWindow::Paint(HDC target) const {
  RECT client;
  GetClientRect(hwnd_.get(), &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // A minimised window has no client area, and a bitmap needs at least one pixel each way.
  if (width <= 0 || height <= 0) return;
  // The whole frame is drawn into a bitmap first, then copied at once: no flicker.
  Gdiplus::Bitmap buffer(width, height, PixelFormat32bppPARGB);
  {
    Gdiplus::Graphics graphics(&buffer);
    // Opaque white shows wherever the host draws nothing. The inner block ends the drawing on the
    // bitmap before it is copied.
    graphics.Clear(Gdiplus::Color(0xFF, 0xFF, 0xFF, 0xFF));
    GdiplusCanvas canvas(graphics, scale_);
    host_.OnNativePaint(canvas);
  }
  Gdiplus::Graphics screen(target);
  // The copy replaces the pixels without blending. Passing width and height keeps it one to one;
  // without them GDI+ would scale by the bitmap's resolution against the screen's.
  screen.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
  screen.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  screen.DrawImage(&buffer, 0, 0, width, height);
}

// Takes only the position from the suggested rectangle: its size follows the exact DPI, while this
// window grows in whole scales. Without a suggestion the window stays where it is.
void Win32NativeWindow::ApplyScale(int dpi, const RECT* suggested) {
  const int scale = ScaleOf(static_cast<UINT>(dpi));
  const bool changed = scale != scale_;
  scale_ = scale;
  RECT frame;
  GetWindowRect(hwnd_.get(), &frame);
  const int x = suggested != nullptr ? suggested->left : frame.left;
  const int y = suggested != nullptr ? suggested->top : frame.top;
  SetWindowPos(hwnd_.get(), nullptr, x, y, size_.cx * scale_, size_.cy * scale_,
               SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyShape();
  // This can happen inside Create, before the caller holds the object, so a host must also read
  // GetScale once it has the window.
  if (changed) host_.OnNativeScaleChanged(scale_);
  InvalidateRect(hwnd_.get(), nullptr, FALSE);
}

// Depends on size_, scale_ and round_corner_ and must run again after a change to any of them.
// CreateRoundRectRgn leaves out its right and bottom edge, hence the + 1: a width of 400 at scale
// 2 needs 801 to show pixel 799 in full.
void Win32NativeWindow::ApplyShape() {
  if (hwnd_.get() == nullptr) return;
  if (round_corner_.cx <= 0 || round_corner_.cy <= 0) {
    // No region means a plain rectangle.
    SetWindowRgn(hwnd_.get(), nullptr, TRUE);
    return;
  }
  // The region's corners are the layout's ellipse; the system owns it after.
  platform::UniqueRegion region(CreateRoundRectRgn(0, 0, size_.cx * scale_ + 1,
                                                   size_.cy * scale_ + 1, round_corner_.cx * scale_,
                                                   round_corner_.cy * scale_));
  // If the call fails, the handle stays with region.
  if (region && SetWindowRgn(hwnd_.get(), region.get(), TRUE)) (void)region.release();
}

void Win32NativeWindow::SetTitle(const std::string& title) {
  SetWindowTextW(hwnd_.get(), platform::Utf8ToWide(title).c_str());
}

void Win32NativeWindow::SetFixedSize(UiSize size) {
  size_ = size;
  SetWindowPos(hwnd_.get(), nullptr, 0, 0, size_.cx * scale_, size_.cy * scale_,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyShape();
}

void Win32NativeWindow::SetShape(UiSize round_corner, bool layered) {
  // A region, not a layered window: its corners show on any desktop, and
  // without a compositor too. Layered or not, pixels outside it are never shown.
  (void)layered;
  round_corner_ = round_corner;
  ApplyShape();
}

// The two sizes are loaded separately, and one that fails to load keeps its previous icon.
void Win32NativeWindow::SetIcon(int resource_id) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto load = [&](int size) {
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(resource_id), IMAGE_ICON, size, size, 0));
  };
  // The window shows the new icons before the old ones go.
  platform::UniqueIcon big(load(GetSystemMetrics(SM_CXICON)));
  platform::UniqueIcon small(load(GetSystemMetrics(SM_CXSMICON)));
  if (big) {
    SendMessageW(hwnd_.get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    big_icon_ = std::move(big);
  }
  if (small) {
    SendMessageW(hwnd_.get(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    small_icon_ = std::move(small);
  }
}

void Win32NativeWindow::Move(int x, int y) {
  SetWindowPos(hwnd_.get(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UiRect Win32NativeWindow::GetFrame() const {
  RECT frame;
  if (!GetWindowRect(hwnd_.get(), &frame)) return {};
  return {frame.left, frame.top, frame.right, frame.bottom};
}

UiRect Win32NativeWindow::GetWorkArea() const {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // The fallback is the whole primary screen, taskbar included.
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_.get(), MONITOR_DEFAULTTONEAREST), &info)) {
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

void Win32NativeWindow::Show(bool show, bool activate) {
  if (!show) {
    ShowWindow(hwnd_.get(), SW_HIDE);
    return;
  }
  ShowWindow(hwnd_.get(), activate ? SW_SHOW : SW_SHOWNA);
  if (activate) SetForegroundWindow(hwnd_.get());
  // Paints now instead of when the message queue runs empty.
  UpdateWindow(hwnd_.get());
}

bool Win32NativeWindow::IsShown() const {
  return IsWindowVisible(hwnd_.get()) != FALSE;
}

void Win32NativeWindow::Minimize() {
  ShowWindow(hwnd_.get(), SW_MINIMIZE);
}

void Win32NativeWindow::SetModalFor(NativeWindow* owner, bool modal) {
  ::HWND owner_hwnd = owner != nullptr ? static_cast<::HWND>(owner->GetNativeHandle()) : nullptr;
  // What changes is the owner's enabled state in the system; CWindowWnd keeps a separate input
  // flag of its own.
  if (owner_hwnd == nullptr) return;
  // Re-enabled before this window goes, so the system hands the activation
  // back to the owner rather than to another program.
  EnableWindow(owner_hwnd, modal ? FALSE : TRUE);
}

void Win32NativeWindow::Activate() {
  // SW_SHOW alone would leave a minimised window minimised.
  if (IsIconic(hwnd_.get())) ShowWindow(hwnd_.get(), SW_RESTORE);
  ShowWindow(hwnd_.get(), SW_SHOW);
  SetForegroundWindow(hwnd_.get());
}

void Win32NativeWindow::Invalidate() {
  InvalidateRect(hwnd_.get(), nullptr, FALSE);
  // Every change of a control (text, state, visibility, value, focus) repaints.
  if (tree_) tree_->OnTreeChanged();
}

void Win32NativeWindow::SetHandCursor(bool hand) {
  if (hand == hand_cursor_) return;
  hand_cursor_ = hand;
  POINT point;
  GetCursorPos(&point);
  // Over an edit box WindowFromPoint returns the child, whose own cursor is then left alone.
  if (WindowFromPoint(point) == hwnd_.get()) SetCursor(SystemCursor(hand));
}

// Both callbacks hold this, so the peer must be gone before the window object. The scale is
// fetched through a call, which gives the current value after a DPI change.
std::unique_ptr<EditPeer> Win32NativeWindow::CreateEditPeer(const EditStyle& style) {
  return std::make_unique<Win32EditPeer>(
      hwnd_.get(), style, [this] { return scale_; },
      [this](WPARAM key, bool shift) {
        return host_.IsInputEnabled() && host_.OnNativeKey(key, shift);
      });
}

}  // namespace ui
