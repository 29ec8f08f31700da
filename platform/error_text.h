#pragma once

#include <string>

namespace platform {

// The system's text for an errno value, for log lines that name a reason.
std::string ErrorText(int errno_value);

}  // namespace platform
