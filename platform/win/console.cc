#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"

namespace platform {

namespace {

// The console behind the stream, or INVALID_HANDLE_VALUE for a file or pipe.
HANDLE ConsoleOf(FILE* stream) {
  const HANDLE handle = HandleOf(::_fileno(stream));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Whether the standard handle leads to a console, file or pipe. A GUI
// program started from a console gets none.
bool LeadsSomewhere(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

int TerminalColumns(FILE* stream) {
  const HANDLE console = stream != nullptr ? ConsoleOf(stream) : INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void AttachParentConsole() {
  const bool out = LeadsSomewhere(STD_OUTPUT_HANDLE);
  const bool err = LeadsSomewhere(STD_ERROR_HANDLE);
  if (out && err) return;
  // Fails when there is no parent console (started from Explorer) or one is
  // attached already: the streams stay as they are.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out && std::freopen("CONOUT$", "w", stdout) != nullptr) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, HandleOf(::_fileno(stdout)));
  }
  if (!err && std::freopen("CONOUT$", "w", stderr) != nullptr) {
    ::SetStdHandle(STD_ERROR_HANDLE, HandleOf(::_fileno(stderr)));
    // Unbuffered as stderr always is: lines appear as they are written.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
}

void WriteText(FILE* stream, std::string_view text) {
  if (stream == nullptr || text.empty()) return;
  const HANDLE console = ConsoleOf(stream);
  const std::wstring wide = console != INVALID_HANDLE_VALUE ? Utf8ToWide(text) : std::wstring();
  if (wide.empty()) {
    // The runtime buffers even stderr when it is a file or pipe: whoever
    // reads the log as it grows sees each text once it is written.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return;
  }
  // What the stream still buffers comes first.
  std::fflush(stream);
  size_t done = 0;
  while (done < wide.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
    DWORD written = 0;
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
