#pragma once

#include "engine/options.h"

namespace quern {

// The engine's one log channel: formats printf-style into a buffer that
// starts at 1024 bytes and grows by 1024 until the text fits, writes it to
// the debug output and hands the same text to `verbose` when it is set.
// A null format or a failed formatting writes nothing. Takes no lock; the
// functor is a copy, so the one set when the call was made is used.
void OutputLog(VerboseOutputFunctor verbose, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace quern
