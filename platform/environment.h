#pragma once

#include <optional>
#include <string>

// The process's environment as UTF-8, whatever the system keeps it in.
namespace platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const std::string& name);
// Sets the variable for this process and the programs it starts. 0 or errno.
int SetEnvironment(const std::string& name, const std::string& value);

}  // namespace platform
