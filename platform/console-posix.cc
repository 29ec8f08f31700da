/*
 * Passes text to the stdio stream byte for byte and asks isatty about the stream's descriptor;
 * attaching a console does nothing.
 */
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

void AttachParentConsole() {}

}  // namespace platform
