#pragma once

#include <ostream>
#include <string>

namespace platform {

// The system's text for an errno value, for log lines that name a reason.
std::string ErrorText(int errno_value);
// The system's text for a Win32 error code (FormatMessageW on Windows; the
// bare number elsewhere, where no call gives one).
std::string Win32ErrorText(unsigned long code);

// A failed call's cause as the system gave it. errno values and Win32 error
// codes are different numbers for different causes (5 is EIO and
// ERROR_ACCESS_DENIED), so the kind travels with the code and each kind is
// named by its own text.
class SystemError {
 public:
  enum class Kind { kNone, kErrno, kWin32 };

  SystemError() = default;
  static SystemError Errno(int code) { return SystemError(Kind::kErrno, code); }
  static SystemError Win32(unsigned long code) {
    return SystemError(Kind::kWin32, static_cast<long>(code));
  }

  Kind kind() const { return kind_; }
  long code() const { return code_; }
  bool failed() const { return kind_ != Kind::kNone && code_ != 0; }
  bool IsErrno(int code) const { return kind_ == Kind::kErrno && code_ == code; }
  bool IsWin32(unsigned long code) const {
    return kind_ == Kind::kWin32 && code_ == static_cast<long>(code);
  }
  // "Permission denied (errno 13)", "Access is denied. (Win32 error 5)", "none".
  std::string Describe() const;

  friend bool operator==(const SystemError& a, const SystemError& b) {
    return a.kind_ == b.kind_ && a.code_ == b.code_;
  }
  friend bool operator!=(const SystemError& a, const SystemError& b) { return !(a == b); }
  friend std::ostream& operator<<(std::ostream& out, const SystemError& error) {
    return out << error.Describe();
  }

 private:
  SystemError(Kind kind, long code) : kind_(kind), code_(code) {}
  Kind kind_ = Kind::kNone;
  long code_ = 0;
};

}  // namespace platform
