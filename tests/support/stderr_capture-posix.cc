#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tests/support/stderr_capture.h"

namespace test_support {

std::string CaptureStderr(const std::function<void()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);

  // Drain while fn runs so a large write cannot fill the pipe and block.
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  });
  fn();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);  // closes the pipe's last write end
  ::close(saved);
  reader.join();
  ::close(fds[0]);
  return out;
}

}  // namespace test_support
