#include <gtest/gtest.h>

#include "tests/support/host_runner.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// The tests' commands are host shell commands (md5sum, mkdir -p, ...) naming
// their own files: the host runner runs them, with "Z:/" paths made host paths.
std::string RunCommand(const std::string& command, int* exit_status) {
  std::string host_command;
  for (size_t i = 0; i < command.size(); ++i) {
    if ((command[i] == 'Z' || command[i] == 'z') && command.compare(i + 1, 2, ":/") == 0 &&
        (i == 0 || command[i - 1] == '\'' || command[i - 1] == '"' || command[i - 1] == ' ')) {
      ++i;  // drops "Z:", keeps the "/"
      continue;
    }
    host_command += command[i];
  }
  nlohmann::json answer;
  std::string error;
  if (!HostRunner::Call({{"op", "run"}, {"command", host_command}}, &answer, &error)) {
    ADD_FAILURE() << "RunCommand(" << command << "): " << error;
    if (exit_status) *exit_status = -1;
    return {};
  }
  if (exit_status) *exit_status = answer.value("status", -1);
  return answer.value("output", std::string());
}

}  // namespace test_support
