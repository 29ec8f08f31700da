#include "tests/support/test_pki.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

constexpr const char* kFiles[] = {"ca.pem",        "ca.key",         "server.pem",
                                  "server.key",    "wrong-host.pem", "wrong-host.key",
                                  "untrusted.pem", "untrusted.key",  "other-ca.pem"};

bool Complete(const std::string& dir) {
  std::error_code ec;
  for (const char* name : kFiles) {
    if (!std::filesystem::exists(dir + "/" + name, ec)) return false;
  }
  return true;
}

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

TestPki Make() {
  const std::string dir = PELORA_TEST_PKI_DIR;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The lock makes concurrent test processes wait for one generator instead of racing.
  int lock = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    std::fprintf(stderr, "test PKI: cannot lock %s/.lock\n", dir.c_str());
    std::abort();
  }
  if (!Complete(dir) && (!RunGenerator(dir) || !Complete(dir))) {
    std::fprintf(stderr, "test PKI: generating into %s failed\n", dir.c_str());
    std::abort();
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);

  TestPki pki;
  pki.dir = dir;
  pki.ca_file = dir + "/ca.pem";
  pki.server_cert = dir + "/server.pem";
  pki.server_key = dir + "/server.key";
  pki.wrong_host_cert = dir + "/wrong-host.pem";
  pki.wrong_host_key = dir + "/wrong-host.key";
  pki.untrusted_cert = dir + "/untrusted.pem";
  pki.untrusted_key = dir + "/untrusted.key";
  pki.untrusted_ca_file = dir + "/other-ca.pem";
  return pki;
}

}  // namespace

const TestPki& TestPki::Get() {
  static const TestPki pki = Make();
  return pki;
}

void TrustTestCa() {
  ::setenv("PELORA_CA_BUNDLE", TestPki::Get().ca_file.c_str(), 1);
}

}  // namespace test_support
