/*
 * Prints text by one of two routes, chosen by whether a console stands behind the stream. A
 * console gets UTF-16 straight from WriteConsoleW, past the stdio buffer; anything else gets the
 * original bytes through stdio.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {

namespace {

// The console behind the stream, or INVALID_HANDLE_VALUE for a file or pipe.
HANDLE ConsoleOf(FILE* stream) {
  const HANDLE handle = HandleOf(::_fileno(stream));
  DWORD mode = 0;
  // GetConsoleMode fails for a handle that is no console, which is how files and pipes are told
  // apart.
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

void WriteText(FILE* stream, std::string_view text) {
  if (stream == nullptr || text.empty()) return;
  const HANDLE console = ConsoleOf(stream);
  const std::wstring wide = console != INVALID_HANDLE_VALUE ? Utf8ToWide(text) : std::wstring();
  // Also taken when the conversion yields nothing, so the text still goes out as bytes.
  if (wide.empty()) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // What the stream still buffers comes first.
  std::fflush(stream);
  size_t done = 0;
  while (done < wide.size()) {
    // 40000 units go out as 16384, 16384 and 7232 when each call writes its whole chunk.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
    DWORD written = 0;
    // Stopping at zero written keeps the loop from spinning forever.
    if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

bool IsRedrawingTerminal(FILE* stream) {
  if (stream == nullptr) return false;
  const HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace platform
