#pragma once

#include <string_view>

namespace platform {

// The process's diagnostic channel, standing where a debugger's output would.
// Silent unless the environment has PELORA_DEBUG=1; then each text goes to
// stderr in one write, so lines from several threads do not interleave.
void WriteDebugOutput(std::string_view text);

// Whether WriteDebugOutput prints anything (read once per process).
bool DebugOutputEnabled();

}  // namespace platform
