#include <cstring>

#include "platform/error_text.h"

namespace platform {

std::string ErrorText(int errno_value) {
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, errno_value) != 0) return {};
  return buffer;
}

}  // namespace platform
