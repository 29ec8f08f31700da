/*
 * Reads the runner's port and token from a file, sends one JSON request line over a loopback
 * connection and turns the reply into a JSON answer. The failures handled here return false with a
 * reason in error; answer is first written once the exchange is over, and holds the runner's own
 * object when that reports a failure.
 */
#include <winsock2.h>

#include <fstream>

#include "tests/support/host_runner.h"
#include "tests/support/loopback_socket.h"

namespace test_support {

bool HostRunner::Call(const nlohmann::json& request, nlohmann::json* answer, std::string* error) {
  const std::string port_file = std::string(PELORA_HOST_RUNNER_DIR) + "/host-runner.port";
  std::ifstream in(port_file);
  int port = 0;
  std::string token;
  // The range check comes before the cast to uint16_t, where 70000 would turn into 4464.
  if (!(in >> port >> token) || port <= 0 || port > 65535) {
    *error = "the host runner is not running (no " + port_file + ")";
    return false;
  }
  // A host command may run for two minutes; the runner answers within that.
  SocketHandle s = ConnectLoopbackSocket(static_cast<uint16_t>(port), 150);
  if (s == kNoSocket) {
    *error = "cannot reach the host runner: " + SocketErrorText();
    return false;
  }
  nlohmann::json signed_request = request;
  signed_request["token"] = token;
  const std::string line = signed_request.dump() + "\n";
  std::string reply;
  bool sent = true;
  for (size_t at = 0; sent && at < line.size();) {
    const long n = SendSome(s, line.data() + at, line.size() - at);
    sent = n > 0;
    if (sent) at += static_cast<size_t>(n);
  }
  char buf[16384];
  long n;
  // Reads until the runner closes the connection; no length comes with the reply.
  while (sent && (n = ReceiveSome(s, buf, sizeof buf)) > 0)
    reply.append(buf, static_cast<size_t>(n));
  CloseSocket(s);
  *answer = nlohmann::json::parse(reply, nullptr, false);
  if (!sent || answer->is_discarded() || !answer->is_object()) {
    *error = "no answer from the host runner";
    return false;
  }
  if (!answer->value("ok", false)) {
    *error = "host runner: " + answer->value("error", std::string("failed"));
    return false;
  }
  return true;
}

}  // namespace test_support
