#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_pki_files.h"

extern char** environ;

namespace test_support {
namespace {

// Runs the fixed generator script with an argument vector: no shell parses anything we pass.
bool RunGenerator(const std::string& dir) {
  std::string script = std::string(PELORA_SOURCE_DIR) + "/tests/support/make-test-pki.sh";
  std::vector<std::string> args = {"/bin/sh", script, dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool EnsureTestPkiFiles(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The lock makes concurrent test processes wait for one generator instead of racing.
  int lock = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    std::fprintf(stderr, "test PKI: cannot lock %s/.lock\n", dir.c_str());
    if (lock >= 0) ::close(lock);
    return false;
  }
  bool ok = TestPkiComplete(dir) || (RunGenerator(dir) && TestPkiComplete(dir));
  if (!ok) std::fprintf(stderr, "test PKI: generating into %s failed\n", dir.c_str());
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

}  // namespace test_support
