#include "engine/output_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace quern {

void OutputLog(VerboseOutputFunctor verbose, const char* format, ...) {
  if (format == nullptr) return;
  std::vector<char> buffer(1024);
  for (;;) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string text(buffer.data(), static_cast<size_t>(n));
      platform::WriteDebugOutput(text);
      if (verbose) {
        // Log calls happen inside libcurl callbacks too; nothing may unwind through them.
        try {
          verbose(text);
        } catch (...) {
        }
      }
      return;
    }
    // The needed length is known: go straight to the 1024-step size that holds it.
    buffer.assign((static_cast<size_t>(n) / 1024 + 1) * 1024, '\0');
  }
}

}  // namespace quern
