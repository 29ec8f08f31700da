#include "engine/output_log.h"

#include <cstdarg>
#include <string>

#include "common/format.h"
#include "platform/debug_output.h"

namespace quern {

void OutputLog(VerboseOutputFunctor verbose, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = FormatV(format, args, &text);
  va_end(args);
  if (!formatted) return;
  platform::WriteDebugOutput(text);
  if (verbose) {
    // Log calls happen inside libcurl callbacks too; nothing may unwind through them.
    try {
      verbose(text);
    } catch (...) {
    }
  }
}

}  // namespace quern
