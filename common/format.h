#pragma once

#include <cstdarg>
#include <string>

// printf-style formatting into a string, in a buffer that starts at 1024
// characters and grows in 1024-character steps to the size that holds the
// text. False (and `out` untouched) for a null or bad format.
bool FormatV(const char* format, va_list args, std::string* out)
    __attribute__((format(printf, 1, 0)));

// The same into a new string; empty for a bad format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
