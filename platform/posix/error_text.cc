#include <cstring>

#include "platform/error_text.h"

namespace platform {

std::string ErrorText(int errno_value) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
