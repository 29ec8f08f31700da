#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

// A server program the tests run in the foreground as their own child: in a
// process group of its own (so Stop reaches its helpers too), its stdout and
// stderr in one file, and SIGTERM when the test process dies. Start it from
// the test's own thread: the death signal follows the thread that forked.
// On Windows (under Wine) the host runner starts and stops the host's server
// for the test (HostRunner); a server left by a crashed test ends with the run.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs argv[0] (an absolute path) with the test's environment, where each
  // "NAME=value" of `env` replaces or adds that variable. False (with the
  // reason in `error`) when the output file or the fork fails.
  bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& output_path, std::string* error);
  // Polls until every port accepts a connection; false when the program
  // exits first or time runs out, with the reason in `error`.
  bool WaitUntilAccepting(const std::vector<uint16_t>& ports, std::chrono::milliseconds timeout,
                          std::string* error);
  // SIGTERM, up to `grace` for the program to exit, then SIGKILL; whatever is
  // left in its process group is killed too. Safe to call again.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Spawn, then WaitUntilAccepting; a program that does not come up is stopped.
  bool Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& output_path, const std::vector<uint16_t>& ports,
              std::chrono::milliseconds timeout, std::string* error);

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Distinct loopback ports the kernel just reported free. Another process may
// take one before the server binds it: callers retry on "Address already in use".
bool PickFreePorts(std::initializer_list<uint16_t*> ports);
// Whether 127.0.0.1:port accepts a TCP connection now.
bool PortAccepts(uint16_t port);
// A socket connected to 127.0.0.1:port (close-on-exec), or -1.
int ConnectLoopback(uint16_t port);

// A path of the test's own files as the host's servers and commands name it:
// unchanged on Linux; under Wine "Z:/tmp/x" (or "Z:\tmp\x") becomes "/tmp/x".
std::string HostPath(const std::string& path);
// Whether the host's servers run as root (then nginx needs "user root").
bool HostRunsAsRoot();

}  // namespace test_support
