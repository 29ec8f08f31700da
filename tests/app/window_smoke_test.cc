// The real window mode on a display (CTest runs it inside Xvfb): from the
// start of the window to the start of the setup, against the release service.
#include <dirent.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line_parser.h"
#include "app/window/dlg_main.h"
#include "app/elevated_session.h"
#include "app/folder_rules.h"
#include "app/installer_main.h"
#include "app/window/window_mode.h"
#include "platform/elevation.h"
#include "platform/single_instance.h"
#include "tests/app/window_test_support.h"
#include "ui/gtk/gtk_input.h"
#include "ui/message_dispatcher.h"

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

}  // namespace
