#pragma once

// printf-style diagnostics to the process's debug output. The text is
// formatted into a buffer that starts at 1024 characters and grows by 1024
// until it fits, so long lines arrive whole.
void DebugLogA(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogW(const wchar_t* format, ...);
