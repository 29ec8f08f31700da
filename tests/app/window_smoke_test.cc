// The real window mode on a display (CTest runs it inside Xvfb): from the
// start of the window to the start of the setup, against the release service.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line_parser.h"
#include "app/elevated_session.h"
#include "app/folder_rules.h"
#include "app/installer_main.h"
#include "app/window/dlg_main.h"
#include "app/window/window_mode.h"
#include "platform/elevation.h"
#include "platform/single_instance.h"
#include "tests/app/window_test_support.h"
#include "tests/support/test_pki.h"
#include "ui/gtk/gtk_input.h"
#include "ui/message_dispatcher.h"
#include "ui/progress.h"

namespace {

using test_support::ReadFile;

// Drives the running window from the GTK main loop, as a user would.
struct Driver {
  enum class Step { kWaitForWindow, kSecondInstance, kInstall, kRunning, kDone };
  Step step = Step::kWaitForWindow;
  std::string folder;
  std::string bin_dir;
  std::string second_log;
  pid_t second = -1;
  bool centred = false;
  bool has_icon = false;
  bool clicked = false;
  std::string failure;

  static DlgMain* MainWindow() {
    for (ui::HWND hwnd : ui::MessageDispatcher::Instance().OwnedWindows(0)) {
      if (auto* window = dynamic_cast<DlgMain*>(ui::MessageDispatcher::Instance().Lookup(hwnd))) {
        return window;
      }
    }
    return nullptr;
  }

  gboolean Tick() {
    DlgMain* window = MainWindow();
    switch (step) {
      case Step::kWaitForWindow: {
        if (window == nullptr || !window->IsWindowVisible()) return G_SOURCE_CONTINUE;
        auto* gtk_window = static_cast<GtkWindow*>(window->GetNativeHandle());
        if (gtk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(gtk_window))) {
          return G_SOURCE_CONTINUE;
        }
        has_icon = gtk_window_get_icon(gtk_window) != nullptr;
        const ui::UiRect frame = window->GetNativeWindow()->GetFrame();
        const ui::UiRect work = window->GetNativeWindow()->GetWorkArea();
        centred = std::abs((frame.left + frame.right) - (work.left + work.right)) <= 2 &&
                  std::abs((frame.top + frame.bottom) - (work.top + work.bottom)) <= 2;
        // A later instance asks this one to come forward and leaves.
        second = window_test::Spawn({bin_dir + "/pelora-installer"}, second_log, second_log);
        step = Step::kSecondInstance;
        return G_SOURCE_CONTINUE;
      }
      case Step::kSecondInstance: {
        int status = 0;
        if (second > 0 && ::waitpid(second, &status, WNOHANG) == 0) return G_SOURCE_CONTINUE;
        step = Step::kInstall;
        return G_SOURCE_CONTINUE;
      }
      case Step::kInstall:
        if (window == nullptr) {
          failure = "the window went away before the install was pressed";
          step = Step::kDone;
          return G_SOURCE_REMOVE;
        }
        window->FindControl("edtPath")->SetText(folder);
        clicked = ui::SimulateGtkClick(*window, "btnInstall");
        if (!clicked) {
          failure = "cannot press btnInstall";
          step = Step::kDone;
          window->CloseInstaller();  // ends the loop
          return G_SOURCE_REMOVE;
        }
        step = Step::kRunning;
        return G_SOURCE_CONTINUE;
      case Step::kRunning:
        if (window != nullptr) return G_SOURCE_CONTINUE;
        step = Step::kDone;
        return G_SOURCE_REMOVE;
      case Step::kDone:
        break;
    }
    return G_SOURCE_REMOVE;
  }
};

class WindowSmokeTest : public window_test::ReleaseServiceTest {};

TEST_F(WindowSmokeTest, RunsFromTheWindowToTheSetupStart) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (std::getenv("PELORA_REQUIRE_DISPLAY") != nullptr) FAIL() << "no display";
    GTEST_SKIP() << "no display";
  }
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
  StartServer();
  SetEnv("PELORA_DEBUG", "1");

  CommandLineParser command_line;
  platform::SingleInstance instance(kInstanceName);
  ASSERT_TRUE(instance.IsFirstInstance());
  StartupContext context{command_line, instance, "master", "window-test-device"};

  Driver driver;
  driver.folder = temp_.Join("install dir/Pelora/");
  driver.bin_dir = PELORA_BIN_DIR;
  driver.second_log = temp_.Join("second.log");
  g_timeout_add(
      50, [](gpointer data) { return static_cast<Driver*>(data)->Tick(); }, &driver);
  EXPECT_EQ(RunWindowMode(context), 0);

  EXPECT_TRUE(driver.failure.empty()) << driver.failure;
  EXPECT_TRUE(driver.clicked);
  EXPECT_TRUE(driver.has_icon);
  EXPECT_TRUE(driver.centred);
  EXPECT_NE(ReadFile(driver.second_log).find("asked it to come forward: yes"), std::string::npos)
      << ReadFile(driver.second_log);
  EXPECT_TRUE(
      window_test::Eventually([&] { return !ReadFile(driver.folder + "setup-ran.txt").empty(); }));
  EXPECT_EQ(ReadFile(driver.folder + "setup-ran.txt"), "-A\n-D:" + driver.folder + "\n");
  EXPECT_EQ(Actions(1), std::vector<int>{27});
}

// The processes started at or after `since` (clock ticks since boot) whose
// environment names `display`, as "pid name" lines.
std::vector<std::string> ProcessesOnDisplay(const std::string& display, unsigned long long since) {
  std::vector<std::string> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == std::to_string(::getpid()))
      continue;
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Field 22, the start time, counted from the field after the name.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (start < since) continue;
    const std::string environment = ReadFile("/proc/" + pid + "/environ");
    if (environment.find(std::string("DISPLAY=") + display + '\0') == std::string::npos &&
        environment.rfind(std::string("DISPLAY=") + display, 0) == std::string::npos) {
      continue;
    }
    found.push_back(pid + " " + ReadFile("/proc/" + pid + "/comm"));
  }
  ::closedir(proc);
  return found;
}

unsigned long long StartTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

// The administrator's copy, started the old way with the user's display
// forced into the hand-over, is the headless helper: it answers, leaves
// nothing running on the display, and ends with the channel.
TEST_F(WindowSmokeTest, ElevatedCopyAnswersWithoutTouchingTheDisplay) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (std::getenv("PELORA_REQUIRE_DISPLAY") != nullptr) FAIL() << "no display";
    GTEST_SKIP() << "no display";
  }
  StartServer();
  // A pkexec that clears the environment as the real one does, and notes
  // which process the elevated copy is.
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("bin/pkexec"),
                                      "#!/bin/sh\necho $$ > '" + temp_.Join("elevated.pid") +
                                          "'\nexec env -i PATH=/usr/bin:/bin \"$@\"\n"));
  ASSERT_EQ(::chmod(temp_.Join("bin/pkexec").c_str(), 0755), 0);
  // A hostile starting side adds the display, the user's service and a
  // runtime folder with a link where GTK's settings cache would go.
  ASSERT_EQ(::mkdir(temp_.Join("victim-dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp_.Join("user-runtime").c_str(), 0700), 0);
  for (const char* name : {"dconf", "at-spi"}) {
    ASSERT_EQ(
        ::symlink(temp_.Join("victim-dir").c_str(), (temp_.Join("user-runtime/") + name).c_str()),
        0);
  }
  std::vector<std::string> environment = HandedOverEnvironment();
  environment.push_back("DISPLAY=" + std::string(std::getenv("DISPLAY")));
  environment.push_back("PELORA_API_BASE=" + base_);
  environment.push_back("PELORA_CA_BUNDLE=" + std::string(std::getenv("PELORA_CA_BUNDLE")));
  environment.push_back("XDG_RUNTIME_DIR=" + temp_.Join("user-runtime"));
  const std::string folder = temp_.Join("chosen folder/Pelora/");
  EXPECT_TRUE(platform::RunElevatedWithHandoff(std::string(PELORA_BIN_DIR) + "/pelora-installer",
                                               {"-runasadmin", "-dir:" + folder, "-handoff"},
                                               temp_.path(), environment));
  const pid_t elevated = std::atoi(ReadFile(temp_.Join("elevated.pid")).c_str());
  ASSERT_GT(elevated, 0);
  const unsigned long long started = StartTicks(elevated);
  // This side closed the channel after the hand-over: the helper stops.
  EXPECT_GE(window_test::WaitExit(elevated), 0);
  // The user's service heard nothing; nothing it started runs on the display,
  // and nothing went through the user's links.
  EXPECT_TRUE(Actions().empty());
  EXPECT_TRUE(ProcessesOnDisplay(std::getenv("DISPLAY"), started).empty());
  EXPECT_EQ(test_support::RunCommand("ls -A '" + temp_.Join("victim-dir") + "'"), "");
}

// Whether `pid` is one of the lines of the module's record.
bool LoadedBy(const std::string& record, pid_t pid) {
  const std::string lines = "\n" + ReadFile(record);
  return lines.find("\n" + std::to_string(pid) + "\n") != std::string::npos;
}

// The display's settings are the user's: an X settings manager of the
// test's own publishes a GTK module. A GTK program on that display loads it;
// the elevated helper, started as pkexec starts it and handed that display
// and the module, never does.
TEST_F(WindowSmokeTest, TheHelperNeverLoadsAModuleTheDisplayPublishes) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (std::getenv("PELORA_REQUIRE_DISPLAY") != nullptr) FAIL() << "no display";
    GTEST_SKIP() << "no display";
  }
  const std::string module = temp_.Join("module.so");
  const std::string record = module + ".loaded";
  ASSERT_TRUE(test_support::WriteFile(module, ReadFile(PELORA_TEST_GTK_MODULE)));
  ASSERT_TRUE(
      test_support::WriteFile(temp_.Join("xsettings.conf"), "Gtk/Modules \"" + module + "\"\n"));
  const pid_t manager =
      window_test::Spawn({"/usr/bin/xsettingsd", "-c", temp_.Join("xsettings.conf")},
                         temp_.Join("xsettingsd.log"), temp_.Join("xsettingsd.log"));
  ASSERT_GT(manager, 0);
  // A GTK program of the display loads the module once the manager took the
  // display's settings: this is what the helper must never do.
  const std::string program = std::string(PELORA_BIN_DIR) + "/pelora-installer";
  bool loaded = false;
  for (int attempt = 0; attempt < 5 && !loaded; ++attempt) {
    const pid_t control =
        window_test::Spawn({program}, temp_.Join("control.log"), temp_.Join("control.log"));
    ASSERT_GT(control, 0);
    loaded = window_test::Eventually([&] { return LoadedBy(record, control); },
                                     std::chrono::seconds(10));
    ::kill(control, SIGKILL);
    window_test::WaitExit(control);
  }
  ASSERT_TRUE(loaded) << ReadFile(temp_.Join("xsettingsd.log"));

  ASSERT_TRUE(test_support::WriteFile(temp_.Join("bin/pkexec"),
                                      "#!/bin/sh\necho $$ > '" + temp_.Join("elevated.pid") +
                                          "'\nexec env -i PATH=/usr/bin:/bin \"$@\"\n"));
  ASSERT_EQ(::chmod(temp_.Join("bin/pkexec").c_str(), 0755), 0);
  const char* xauthority = std::getenv("XAUTHORITY");
  EXPECT_TRUE(platform::RunElevatedWithHandoff(
      program, {"-runasadmin", "-dir:" + temp_.Join("root/Pelora/"), "-handoff"}, temp_.path(),
      {"DISPLAY=" + std::string(std::getenv("DISPLAY")),
       "XAUTHORITY=" + std::string(xauthority != nullptr ? xauthority : ""),
       "GTK_MODULES=" + module, "LANG=C.UTF-8"}));
  const pid_t elevated = std::atoi(ReadFile(temp_.Join("elevated.pid")).c_str());
  ASSERT_GT(elevated, 0);
  EXPECT_GE(window_test::WaitExit(elevated), 0);
  EXPECT_FALSE(LoadedBy(record, elevated)) << ReadFile(record);
  ::kill(manager, SIGTERM);
  window_test::WaitExit(manager);
}

// The user's window in a process of another user: presses install for a
// folder only root may create, and notes the highest progress it showed.
struct ElevatedDriver {
  std::string folder;
  std::string helper;
  bool clicked = false;
  int most = -1;
  bool running = false;

  gboolean Tick() {
    DlgMain* window = Driver::MainWindow();
    if (!running) {
      if (window == nullptr || !window->IsWindowVisible()) return G_SOURCE_CONTINUE;
      window->SetElevatedProgram(helper);
      window->FindControl("edtPath")->SetText(folder);
      running = true;
      clicked = ui::SimulateGtkClick(*window, "btnInstall");
      if (!clicked) window->CloseInstaller();
      return G_SOURCE_CONTINUE;
    }
    if (window == nullptr) return G_SOURCE_REMOVE;
    if (auto* bar = window->FindControl<ui::CProgressUI>("progress")) {
      most = std::max(most, bar->GetValue());
    }
    return G_SOURCE_CONTINUE;
  }
};

// pkexec's stand-in, run by the user: hands its standard input and output
// (the hand-over socket) and its arguments to the test's runner, which starts
// the program as root, and ends with the program's exit status.
constexpr char kPkexecStandIn[] = R"(#!/usr/bin/python3
import socket, sys
runner = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
runner.connect(sys.argv[0] + ".sock")
socket.send_fds(runner, [b"\0".join(a.encode() for a in sys.argv[1:])], [0, 1])
code = runner.recv(1)
sys.exit(code[0] if code else 127)
)";

// The runner, as root: takes one request, starts its program with an
// environment of PATH only and the user's socket as its standard input and
// output, in a mount namespace where the system's CA bundle is the test
// CA (the helper trusts only the system's), and answers its exit status.
void RunOneAsRoot(int listener, const std::string& ca_file, const std::string& log,
                  std::vector<std::string>* argv_seen) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 120000) != 1) return;
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  char payload[8192];
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  iovec io{payload, sizeof payload};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (n <= 0 || header == nullptr || header->cmsg_type != SCM_RIGHTS) {
    ::close(connection);
    return;
  }
  int fds[2];
  std::memcpy(fds, CMSG_DATA(header), sizeof fds);
  std::string text(payload, static_cast<size_t>(n));
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    argv_seen->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> args;
  for (std::string& a : *argv_seen) args.push_back(a.data());
  args.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char* environment[] = {path, nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(ca_file.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) !=
            0) {
      ::_exit(125);
    }
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (::dup2(fds[0], 0) < 0 || ::dup2(fds[1], 1) < 0 || err < 0 || ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    ::execve(args[0], args.data(), environment);
    ::_exit(127);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const char code = static_cast<char>(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
  ::send(connection, &code, 1, MSG_NOSIGNAL);
  ::close(connection);
}

// A folder only root may create: the window, another user's, hands the
// install to the elevated helper (started by the runner as pkexec would),
// which does it all as root while the window shows its progress.
TEST_F(WindowSmokeTest, AFolderOnlyRootMayCreateInstallsThroughTheHelper) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (std::getenv("PELORA_REQUIRE_DISPLAY") != nullptr) FAIL() << "no display";
    GTEST_SKIP() << "no display";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be two users";
  constexpr uid_t kUser = 65534;
  AddRecordingPackage("pelora-setup.sh");
  // Long enough for the window to show progress on the way.
  const std::string package = temp_.Join("packages/pelora-setup.sh");
  std::string padded = ReadFile(package);
  for (int i = 0; i < 3000; ++i) padded += "#" + std::string(1023, 'p') + "\n";
  ASSERT_TRUE(test_support::WriteFile(package, padded));
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
  // The helper's built-in service is this one.
  port_ = PELORA_ROOT_TEST_PORT;
  StartServer(256 << 10);
  const std::string helper = std::string(PELORA_BIN_DIR) + "/pelora-installer-root-test";
  // The user reaches the test's folder, its own home and the stand-in.
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
  ASSERT_EQ(::mkdir(temp_.Join("user").c_str(), 0700), 0);
  ASSERT_EQ(::chown(temp_.Join("user").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::mkdir(temp_.Join("root-only").c_str(), 0755), 0);
  const std::string folder = temp_.Join("root-only/Pelora/");
  const std::string pkexec = temp_.Join("bin/pkexec");
  ASSERT_TRUE(test_support::WriteFile(pkexec, kPkexecStandIn));
  ASSERT_EQ(::chmod(temp_.Join("bin").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(pkexec.c_str(), 0755), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = pkexec + ".sock";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0666), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The X authority, readable by the user.
  const char* xauthority = std::getenv("XAUTHORITY");
  const std::string user_xauthority = temp_.Join("user/Xauthority");
  ASSERT_TRUE(
      test_support::WriteFile(user_xauthority, xauthority != nullptr ? ReadFile(xauthority) : ""));
  ASSERT_EQ(::chown(user_xauthority.c_str(), kUser, kUser), 0);
  const std::string driver_log = temp_.Join("user/driver.txt");

  const pid_t window = ::fork();
  if (window == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(90);
    ::setenv("HOME", temp_.Join("user").c_str(), 1);
    ::setenv("XAUTHORITY", user_xauthority.c_str(), 1);
    ::setenv("PATH", (temp_.Join("bin") + ":/usr/bin:/bin").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", temp_.Join("user").c_str(), 1);
    CommandLineParser command_line;
    platform::SingleInstance instance(kInstanceName);
    instance.IsFirstInstance();
    StartupContext context{command_line, instance, "master", "elevated-test-device"};
    ElevatedDriver driver;
    driver.folder = folder;
    driver.helper = helper;
    g_timeout_add(
        50, [](gpointer data) { return static_cast<ElevatedDriver*>(data)->Tick(); }, &driver);
    const int status = RunWindowMode(context);
    test_support::WriteFile(driver_log, "clicked=" + std::to_string(driver.clicked) +
                                            " most=" + std::to_string(driver.most) + "\n");
    ::_exit(status);
  }
  ASSERT_GT(window, 0);
  std::vector<std::string> argv_seen;
  RunOneAsRoot(listener, test_support::TestPki::Get().ca_file, temp_.Join("helper.log"),
               &argv_seen);
  ::close(listener);
  EXPECT_EQ(window_test::WaitExit(window, std::chrono::seconds(120)), 0);
  SCOPED_TRACE(ReadFile(temp_.Join("helper.log")));
  // The helper's progress showed in the window (the last steps may come
  // between two looks at the bar).
  const std::string driven = ReadFile(driver_log);
  ASSERT_EQ(driven.rfind("clicked=1 most=", 0), 0u) << driven;
  const int most = std::atoi(driven.c_str() + std::strlen("clicked=1 most="));
  EXPECT_GT(most, 0) << driven;
  EXPECT_LE(most, 100) << driven;
  ASSERT_GE(argv_seen.size(), 4u);
  EXPECT_EQ(argv_seen[0], helper);
  EXPECT_EQ(argv_seen[1], "-runasadmin");
  EXPECT_EQ(argv_seen[2], "-dir:" + folder);
  // Root made the folder, saved and checked the package and started it.
  ASSERT_TRUE(window_test::Eventually([&] { return !ReadFile(folder + "setup-ran.txt").empty(); }));
  EXPECT_EQ(ReadFile(folder + "setup-ran.txt"), "-A\n-D:" + folder + "\n");
  struct stat info {};
  ASSERT_EQ(::stat((folder + "pelora-setup.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  // The helper's report of the started setup went to its built-in service.
  EXPECT_TRUE(window_test::Eventually([&] {
    return ReadFile(temp_.Join("reports.jsonl")).find("\"action\":27") != std::string::npos;
  }));
}

}  // namespace
