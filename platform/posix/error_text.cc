#include "platform/error_text.h"

#include <cstring>

namespace platform {

std::string ErrorText(int errno_value) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

std::string Win32ErrorText(unsigned long code) {
  (void)code;
  return "Windows error";
}

}  // namespace platform
