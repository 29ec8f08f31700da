// clang-format off
#include "tools/screenshot/window_capture.h"
#include "ui/win32/win32_api.h"
// clang-format on

// After windows.h.
#include <gdiplus.h>

#include <vector>

#include "platform/wide_text.h"
#include "platform/win/gdi_objects.h"

namespace {

// The PNG encoder of GDI+ by its MIME type.
bool PngEncoder(CLSID* clsid) {
  // GDI+ wants two calls: the first gives the sizes, the second fills a buffer of that size.
  UINT count = 0;
  UINT bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
  // Sized by bytes, not count, because the strings that MimeType points to lie in the same block
  // after the array.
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

}  // namespace

// Copies the window's rectangle from the screen, so whatever covers the window is in the picture
// too. GDI+ must already be started, as nothing here does it.
bool CaptureWindowPng(void* native_handle, const std::string& path) {
  auto* hwnd = static_cast<::HWND>(native_handle);
  RECT frame;
  if (hwnd == nullptr || !GetWindowRect(hwnd, &frame)) return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return false;
  const platform::WindowDc screen(nullptr);
  if (!screen) return false;
  const platform::UniqueMemoryDc memory(CreateCompatibleDC(screen.get()));
  // Made compatible with the screen, not the memory DC: a fresh memory DC holds a monochrome
  // bitmap and would yield another.
  const platform::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), width, height));
  if (!memory || !bitmap) return false;
  bool copied = false;
  {
    // The block ends the selection before GDI+ reads the bitmap, which must not be selected into a
    // DC by then.
    const platform::SelectedObject selected(memory.get(), bitmap.get());
    copied = BitBlt(memory.get(), 0, 0, width, height, screen.get(), frame.left, frame.top,
                    SRCCOPY) != FALSE;
  }
  CLSID png;
  if (!copied || !PngEncoder(&png)) return false;
  Gdiplus::Bitmap image(bitmap.get(), nullptr);
  return image.Save(platform::Utf8ToWide(path).c_str(), &png, nullptr) == Gdiplus::Ok;
}
