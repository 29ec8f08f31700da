/*
 * Runs the release service and other programs for install tests in an environment of their own.
 * SetUp makes the folders and points the environment at them, StartServer launches the service and
 * publishes its address, and TearDown stops it and puts the environment back. Spawned programs
 * inherit this process's environment, so a variable must be set before the program that needs it
 * starts. The service's process id, port and rate are kept between calls so that RestartServer can
 * bring it back at the same address.
 */
#include "tests/app/release_service_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "tests/support/test_pki.h"

extern char** environ;

namespace app_test {

// posix_spawn does not search PATH, so argv[0] must be a path to the program, and argv must not be
// empty.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out_file,
            const std::string& err_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input comes from /dev/null, so a child that reads it gets end of file instead of waiting on a
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps what an earlier run wrote, so the log of a restarted service follows on from
  // the one before.
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // The pointers borrow the strings in argv, which outlive the call; the list must end with a null
  // pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid, std::chrono::seconds limit) {
  // A failed Spawn's -1 would make waitpid take any child and kill() every
  // process this user may signal.
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // A child ended by a signal also gives -1, so callers cannot tell that from a timeout.
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Tested after waitpid, so a child that ended during the last sleep still reports its status.
    // The killed child is waited for as well, or it would stay behind as a zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ReleaseServiceFixture::SetUp() {
  // The folders must exist before the variables below name them. Mode 0700 is what XDG_RUNTIME_DIR
  // calls for.
  for (const char* dir : {"packages", "runtime", "config", "data", "home"}) {
    ASSERT_EQ(::mkdir(temp_.Join(dir).c_str(), 0700), 0);
  }
  SetEnv("PELORA_CA_BUNDLE", test_support::TestPki::Get().ca_file);
  SetEnv("XDG_RUNTIME_DIR", temp_.Join("runtime"));
  SetEnv("XDG_CONFIG_HOME", temp_.Join("config"));
  SetEnv("XDG_DATA_HOME", temp_.Join("data"));
  SetEnv("HOME", temp_.Join("home"));
  // The installer's own texts (the Chinese originals) whatever the machine's
  // language; a test that wants a language sets it. Empty counts as unset.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) SetEnv(name, "");
  SetEnv("LANG", "C.UTF-8");
}

void ReleaseServiceFixture::TearDown() {
  // Stopped first, before the environment goes back.
  StopServer();
  for (auto& [name, value] : saved_env_) {
    // No value means the variable was unset before the test, which differs from set but empty.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ReleaseServiceFixture::SetEnv(const std::string& name, const std::string& value) {
  // Just the first call for a name saves the old value. StartServer sets PELORA_API_BASE on each
  // start, and saving again would record the test's own address as the one to restore.
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ReleaseServiceFixture::AddRecordingPackage(const std::string& name) {
  // The script takes the folder from its second argument, and that must end in a slash:
  // "-D:/tmp/x/" gives /tmp/x/setup-ran.txt. The final mv makes the file appear complete to a test
  // that polls for it.
  ASSERT_TRUE(test_support::WriteFile(
      temp_.Join("packages/" + name),
      "#!/bin/sh\ndir=${2#-D:}\nprintf '%s\\n' \"$@\" > \"${dir}setup-ran.tmp\"\n"
      "mv \"${dir}setup-ran.tmp\" \"${dir}setup-ran.txt\"\n"));
}

void ReleaseServiceFixture::WriteReleases(const std::string& json) {
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("releases.json"), json));
}

void ReleaseServiceFixture::StartServer(unsigned long long rate) {
  const test_support::TestPki& pki = test_support::TestPki::Get();
  std::vector<std::string> argv{std::string(PELORA_BIN_DIR) + "/pelora-release-server",
                                "--cert",
                                pki.server_cert,
                                "--key",
                                pki.server_key,
                                "--releases",
                                temp_.Join("releases.json"),
                                "--packages",
                                temp_.Join("packages"),
                                "--reports",
                                temp_.Join("reports.jsonl"),
                                "--port-file",
                                temp_.Join("port"),
                                "--rate",
                                std::to_string(rate),
                                "--verbose",
                                "--port",
                                std::to_string(port_)};
  // Remembered for RestartServer.
  rate_ = rate;
  // The port file names the new service only once it listens.
  std::remove(temp_.Join("port").c_str());
  if (!signing_key_.empty()) {
    argv.push_back("--signing-key");
    argv.push_back(signing_key_);
  }
  server_pid_ = Spawn(argv, temp_.Join("server.out"), temp_.Join("server.log"));
  ASSERT_GT(server_pid_, 0);
  // The port file is whole once its line ends.
  std::string port;
  // Waiting for the newline keeps a half-written port, such as 54 of 54321, from being used.
  ASSERT_TRUE(Eventually([&] {
    port = test_support::ReadFile(temp_.Join("port"));
    return port.find('\n') != std::string::npos;
  })) << test_support::ReadFile(temp_.Join("server.log"));
  port.erase(port.find_last_not_of('\n') + 1);
  listening_port_ = port;
  base_ = "https://127.0.0.1:" + port;
  SetEnv("PELORA_API_BASE", base_);
}

void ReleaseServiceFixture::RestartServer() {
  ASSERT_GT(server_pid_, 0);
  ::kill(server_pid_, SIGKILL);
  // Waits until the old process is gone, so that it no longer holds the port the new one needs.
  WaitExit(server_pid_, std::chrono::seconds(10));
  server_pid_ = -1;
  // Back at the address the clients already hold.
  const int asked = port_;
  // StartServer listens on port_, which may be 0 for any free port, so the real port stands in for
  // this one start. The asked value goes back afterwards, leaving later starts as the test set
  // them.
  port_ = std::stoi(listening_port_);
  StartServer(rate_);
  port_ = asked;
}

void ReleaseServiceFixture::StopServer() {
  // Makes a second stop harmless: TearDown calls this even if no service was started or the test
  // has stopped it already.
  if (server_pid_ <= 0) return;
  // Idle keep-alive connections would hold a polite stop up for seconds.
  ::kill(server_pid_, SIGTERM);
  // After one second WaitExit kills the service.
  WaitExit(server_pid_, std::chrono::seconds(1));
  server_pid_ = -1;
}

}  // namespace app_test
