#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <thread>

#include "tests/support/stderr_capture.h"

namespace test_support {

// The C library's descriptor 2 on a pipe; _dup2 on descriptors 0-2 also moves
// the process's standard error handle, so writes through Win32 are caught too.
std::string CaptureStderr(const std::function<void()>& fn) {
  int fds[2];
  if (::_pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) return {};
  std::fflush(stderr);
  const int err = ::_fileno(stderr);
  int saved = ::_dup(err);
  ::_dup2(fds[1], err);
  ::_close(fds[1]);

  // Drain while fn runs so a large write cannot fill the pipe and block.
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    int n;
    while ((n = ::_read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  });
  fn();
  std::fflush(stderr);
  ::_dup2(saved, err);  // closes the pipe's last write end
  ::_close(saved);
  reader.join();
  ::_close(fds[0]);
  return out;
}

}  // namespace test_support
