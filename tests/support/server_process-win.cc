/*
 * Runs the host's servers for a Windows test by sending requests to HostRunner instead of creating
 * processes itself. Spawn sends "spawn" and keeps the returned id in pid_; WaitUntilAccepting asks
 * "exited" with that id, and Stop sends "stop" and forgets it. Whether a server is ready is still
 * checked from the test's side, by connecting to its ports through Winsock.
 */
#include <winsock2.h>

#include <thread>

#include "tests/support/host_runner.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/server_process.h"

namespace test_support {

ServerProcess::~ServerProcess() {
  Stop();
}

bool ServerProcess::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& output_path, std::string* error) {
  if (pid_ > 0) {
    *error = "already running";
    return false;
  }
  std::vector<std::string> host_argv;
  // Only an argument that begins with the drive is rewritten: "Z:/tmp/x" becomes "/tmp/x", but
  // "--dir=Z:/tmp/x" stays as it is. The env entries are passed on unchanged.
  for (const std::string& arg : argv) host_argv.push_back(HostPath(arg));
  nlohmann::json answer;
  if (!HostRunner::Call(
          {{"op", "spawn"}, {"argv", host_argv}, {"env", env}, {"output", HostPath(output_path)}},
          &answer, error)) {
    return false;
  }
  pid_ = answer.value("id", -1);
  // An answer without an id gives -1 and lands here too; pid_ is put back to -1 so that running()
  // stays false.
  if (pid_ <= 0) {
    *error = "the host runner gave no process id";
    pid_ = -1;
    return false;
  }
  return true;
}

bool ServerProcess::WaitUntilAccepting(const std::vector<uint16_t>& ports,
                                       std::chrono::milliseconds timeout, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    nlohmann::json answer;
    if (pid_ <= 0 || !HostRunner::Call({{"op", "exited"}, {"id", pid_}}, &answer, error)) {
      // Without an answer the id is given up, so a later Stop sends nothing; `error` holds what
      // the call reported.
      pid_ = -1;
      return false;
    }
    // An answer without "exited" counts as exited, so the loop does not keep waiting on it.
    if (answer.value("exited", true)) {
      // Sends "stop" for the exited server as well and resets pid_, so the Stop in Launch then
      // does nothing.
      Stop();
      *error = "the server exited";
      return false;
    }
    bool all = true;
    for (uint16_t port : ports) all = all && PortAccepts(port);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the server did not accept connections in time";
  return false;
}

void ServerProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  nlohmann::json answer;
  std::string error;
  // The result is ignored: pid_ is cleared either way, and a second Stop returns at once.
  HostRunner::Call({{"op", "stop"}, {"id", pid_}, {"grace_ms", grace.count()}}, &answer, &error);
  pid_ = -1;
}

bool ServerProcess::Launch(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& output_path,
                           const std::vector<uint16_t>& ports, std::chrono::milliseconds timeout,
                           std::string* error) {
  if (!Spawn(argv, env, output_path, error)) return false;
  if (WaitUntilAccepting(ports, timeout, error)) return true;
  Stop();
  return false;
}

bool PickFreePorts(std::initializer_list<uint16_t*> ports) {
  // The listening sockets are held until the loop ends, so that a port already picked is still in
  // use when the next one is chosen.
  std::vector<SocketHandle> held;
  bool ok = true;
  std::string error;
  for (uint16_t* port : ports) {
    SocketHandle s = ListenLoopback(port, &error);
    ok = ok && s != kNoSocket;
    if (s != kNoSocket) held.push_back(s);
  }
  for (SocketHandle s : held) CloseSocket(s);
  return ok;
}

int ConnectLoopback(uint16_t port) {
  // A Winsock SOCKET fits an int in practice; OpenSSL relies on that too.
  SocketHandle s = ConnectLoopbackSocket(port, 10);
  return s == kNoSocket ? -1 : static_cast<int>(s);
}

bool PortAccepts(uint16_t port) {
  SocketHandle s = ConnectLoopbackSocket(port, 10);
  if (s == kNoSocket) return false;
  CloseSocket(s);
  return true;
}

std::string HostPath(const std::string& path) {
  // Needs the drive, the colon and a slash of either kind: "Z:\tmp\x" gives "/tmp/x", while "Z:x",
  // "C:/x" and "/tmp/x" come back unchanged.
  if (path.size() < 3 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':' ||
      (path[2] != '/' && path[2] != '\\')) {
    return path;
  }
  std::string host = path.substr(2);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

bool HostRunsAsRoot() {
  nlohmann::json answer;
  std::string error;
  // A failed call or an answer without "euid" counts as not root.
  return HostRunner::Call({{"op", "euid"}}, &answer, &error) && answer.value("euid", -1) == 0;
}

}  // namespace test_support
