/*
 * Runs a shell command through popen and returns its standard output, storing the exit code
 * through exit_status when that is not null.
 */
#include <sys/wait.h>

#include <cstdio>

#include "tests/support/temp_dir.h"

namespace test_support {

std::string RunCommand(const std::string& command, int* exit_status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (exit_status) *exit_status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit code and gives -1.
  if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace test_support
