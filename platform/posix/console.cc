/*
 * Writes text to C streams and asks the terminal behind a stream about itself through isatty and
 * ioctl. A null stream is accepted and gives nothing, false or 0.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace platform {

void WriteText(FILE* stream, std::string_view text) {
  if (stream == nullptr || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsRedrawingTerminal(FILE* stream) {
  return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

int TerminalColumns(FILE* stream) {
  winsize size{};
  if (stream == nullptr || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void AttachParentConsole() {}

}  // namespace platform
