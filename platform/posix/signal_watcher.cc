/*
 * Turns SIGINT and SIGTERM into ordinary calls of a handler on a background thread. The signal
 * handler writes the signal number as one byte to a pipe; Run, polling on its own thread, reads
 * the bytes back and hands them on. A second pipe tells that thread to end. The signal pipe is
 * process-wide state, because a signal handler gets no object pointer, so one watcher at a time is
 * active.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/signal_watcher.h"

namespace platform {

namespace {

std::atomic<int> g_signal_pipe_write{-1};
int g_signal_pipe_read = -1;
struct sigaction g_old_int, g_old_term;

void OnSignal(int signal) {
  // The write below may change errno, which the interrupted code may be about to read.
  int saved = errno;
  int fd = g_signal_pipe_write.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(Handler handler) : handler_(std::move(handler)) {
  if (g_signal_pipe_write.load() >= 0) return;  // another watcher is active
  int signal_pipe[2];
  // Non-blocking, so a full pipe makes OnSignal drop the byte instead of hanging the interrupted
  // thread.
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    return;
  }
  stop_[0] = stop_pipe[0];
  stop_[1] = stop_pipe[1];
  g_signal_pipe_read = signal_pipe[0];
  // Published before the handlers are installed, so that the first signal already finds a pipe.
  g_signal_pipe_write.store(signal_pipe[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_old_int);
  ::sigaction(SIGTERM, &action, &g_old_term);
  thread_ = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  // Without a thread the constructor returned early and there is nothing to undo.
  if (!thread_.joinable()) return;
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  char byte = 0;
  while (::write(static_cast<int>(stop_[1]), &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  int write_end = g_signal_pipe_write.exchange(-1);
  ::close(write_end);
  ::close(g_signal_pipe_read);
  g_signal_pipe_read = -1;
  ::close(static_cast<int>(stop_[0]));
  ::close(static_cast<int>(stop_[1]));
}

void SignalWatcher::Run() {
  for (;;) {
    pollfd fds[2] = {{g_signal_pipe_read, POLLIN, 0}, {static_cast<int>(stop_[0]), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    unsigned char byte;
    // Takes all waiting bytes; on the empty pipe read fails at once and control goes back to poll.
    while (::read(g_signal_pipe_read, &byte, 1) == 1) {
      if (handler_) handler_(byte);
    }
  }
}

}  // namespace platform
