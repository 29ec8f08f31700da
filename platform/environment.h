#pragma once

#include <optional>
#include <string>
#include <vector>

// The process's environment as UTF-8, whatever the system keeps it in.
namespace platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const std::string& name);
// Sets the variable for this process and the programs it starts. 0 or errno.
int SetEnvironment(const std::string& name, const std::string& value);
// Removes the variable for this process and the programs it starts. 0 or errno.
int UnsetEnvironment(const std::string& name);
// The names of every variable set.
std::vector<std::string> EnvironmentNames();

}  // namespace platform
