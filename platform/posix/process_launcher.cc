/*
 * Starts a program through posix_spawn and later collects its exit code. The constructor turns the
 * options into file actions and attributes that take effect in the child before the program runs,
 * then records either the pid or the error. Wait() relies on that pid and reaps the child at most
 * once. The functions at the end sort a start error by its cause.
 */
#include "platform/process_launcher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

extern char** environ;

namespace platform {

struct ProcessLauncher::Child {};

namespace {

std::mutex& SpawnMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

ProcessLauncher::ProcessLauncher(const std::vector<std::string>& argv)
    : ProcessLauncher(argv, Options{}) {}

ProcessLauncher::ProcessLauncher(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv[0].empty()) {
    error_ = SystemError::Errno(ENOENT);
    return;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers borrow the caller's strings, which must stay unchanged until the spawn returns.
  // The const_cast only satisfies the signature; posix_spawn does not modify them.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (!options.working_dir.empty()) {
    // File actions run in the order they are added, before the program is started, so a relative
    // program path is resolved from the new folder.
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  if (options.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, 0);
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  std::string program = argv[0];
  if (options.exec_fd >= 0) {
    // dup2 onto itself clears close-on-exec in the child only.
    posix_spawn_file_actions_adddup2(&actions, options.exec_fd, options.exec_fd);
    // Only the path to run changes. args[0] still holds argv[0], so the program sees the name it
    // was given.
    program = "/proc/self/fd/" + std::to_string(options.exec_fd);
  }
  // The installer blocks or catches signals for its own shutdown; the child
  // must start with the defaults.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &empty);
  // Starting a program resets caught signals by itself but keeps ignored ones ignored, so these
  // three are reset explicitly.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the default set above would have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int result;
  {
    std::lock_guard<std::mutex> lock(SpawnMutex());
    result =
        options.search_path && options.exec_fd < 0
            ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), environ)
            : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly, so errno is not consulted.
  if (result != 0) {
    error_ = SystemError::Errno(result);
    return;
  }
  pid_ = pid;
}

ProcessLauncher::~ProcessLauncher() = default;

int ProcessLauncher::Wait() {
  // A pid may be reused once its child is reaped, so a second call must not reach waitpid.
  if (pid_ == 0 || reaped_) return -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  reaped_ = true;
  // A child ended by a signal gives -1 too, the same as a failed wait.
  if (done != pid_ || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool IsStartAccessDenied(const SystemError& error) {
  return error.IsErrno(EACCES);
}
bool IsStartElevationRequired(const SystemError& error) {
  return error.IsErrno(EPERM);
}

// EACCES and EPERM can have causes outside the file, so true needs a reason found in its mode or
// its mount. If either query fails, the answer is false.
bool IsStartRefusedByFile(const SystemError& error, int fd) {
  if (!IsStartAccessDenied(error) && !IsStartElevationRequired(error)) return false;
  struct stat info;
  struct statvfs volume;
  if (::fstat(fd, &info) != 0 || ::fstatvfs(fd, &volume) != 0) return false;
  if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) return true;
  if ((volume.f_flag & ST_NOEXEC) != 0) return true;
  return (info.st_mode & (S_ISUID | S_ISGID)) != 0 && (volume.f_flag & ST_NOSUID) != 0;
}

}  // namespace platform
