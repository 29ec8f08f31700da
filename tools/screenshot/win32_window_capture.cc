#include "tools/screenshot/window_capture.h"

#include "platform/wide_text.h"
#include "ui/win32/win32_api.h"

#include <gdiplus.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace {

// The PNG encoder of GDI+ by its MIME type.
bool PngEncoder(CLSID* clsid) {
  UINT count = 0;
  UINT bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
  std::vector<unsigned char> buffer(bytes);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, bytes, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(encoders[i].MimeType) == L"image/png") {
      *clsid = encoders[i].Clsid;
      return true;
    }
  }
  return false;
}

struct ScreenDcRelease {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
struct MemoryDcDelete {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
struct BitmapDelete {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};

}  // namespace

bool CaptureWindowPng(void* native_handle, const std::string& path) {
  auto* hwnd = static_cast<::HWND>(native_handle);
  RECT frame;
  if (hwnd == nullptr || !GetWindowRect(hwnd, &frame)) return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return false;
  std::unique_ptr<std::remove_pointer_t<HDC>, ScreenDcRelease> screen(GetDC(nullptr));
  if (!screen) return false;
  std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDelete> memory(
      CreateCompatibleDC(screen.get()));
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDelete> bitmap(
      CreateCompatibleBitmap(screen.get(), width, height));
  if (!memory || !bitmap) return false;
  HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
  const bool copied = BitBlt(memory.get(), 0, 0, width, height, screen.get(), frame.left,
                             frame.top, SRCCOPY);
  SelectObject(memory.get(), old);
  CLSID png;
  if (!copied || !PngEncoder(&png)) return false;
  Gdiplus::Bitmap image(bitmap.get(), nullptr);
  return image.Save(platform::Utf8ToWide(path).c_str(), &png, nullptr) == Gdiplus::Ok;
}
