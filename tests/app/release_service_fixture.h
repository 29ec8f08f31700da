#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace app_test {

// Polls `predicate` until it holds or `limit` has passed (a generous bound
// for "does not hang", not a speed check).
template <typename Predicate>
bool Eventually(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Starts argv with its output and errors appended to the files; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out_file,
            const std::string& err_file);
// The exit status, or -1 after killing a child that outlived `limit`.
int WaitExit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(90));

// A private world for one install run: the user's folders under the test's
// temporary folder, the test CA trusted, the installer's texts in Chinese (no
// language from the machine), and pelora-release-server on loopback as the
// API service and package server. Environment variables set through SetEnv
// are restored after the test.
class ReleaseServiceFixture : public test_support::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void SetEnv(const std::string& name, const std::string& value);
  // A package "setup" (a shell script) that records its arguments in
  // setup-ran.txt in the folder of its -D: argument (written whole, under a
  // temporary name first). The installer starts it through its open
  // descriptor, so the script's $0 does not name its folder.
  void AddRecordingPackage(const std::string& name);
  void WriteReleases(const std::string& json);
  // The service signs its answers with this Ed25519 private key (PEM file)
  // from the next StartServer on.
  void SetSigningKey(const std::string& pem_file) { signing_key_ = pem_file; }
  // Starts the service (package bytes per second per request, 0 unlimited)
  // and points PELORA_API_BASE at it; base_ holds its address.
  void StartServer(unsigned long long rate = 0);
  void StopServer();
  // Ends the service at once (SIGKILL, as a crash or a machine's restart
  // would) and starts it again at the same address with the same settings.
  void RestartServer();

  std::string base_;
  // The port StartServer listens on; 0 for any free one.
  int port_ = 0;

 private:
  std::map<std::string, std::optional<std::string>> saved_env_;
  pid_t server_pid_ = -1;
  unsigned long long rate_ = 0;
  std::string listening_port_;  // the running or last service's port
  std::string signing_key_;
};

}  // namespace app_test
