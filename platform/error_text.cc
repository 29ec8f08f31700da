/*
 * Words a stored error code for logs, with the text source picked by its kind.
 */
#include "platform/error_text.h"

namespace platform {

std::string SystemError::Describe() const {
  // Only the kind decides: errno 0 still prints "(errno 0)", though failed() is false.
  switch (kind_) {
    case Kind::kErrno:
      return ErrorText(static_cast<int>(code_)) + " (errno " + std::to_string(code_) + ")";
    case Kind::kWin32:
      return Win32ErrorText(static_cast<unsigned long>(code_)) + " (Win32 error " +
             std::to_string(code_) + ")";
    case Kind::kNone:
      break;
  }
  return "none";
}

}  // namespace platform
