// The administrator's copy as the headless helper, started as pkexec starts
// it (an environment of PATH only, the hand-over on its standard input): it
// never connects to a display whatever the user's side hands over, tells the
// window how the install goes over the hand-over channel, and takes nothing
// from it but pause, resume and cancel.
#include "app/elevated_helper.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/elevated_install.h"
#include "app/folder_rules.h"
#include "app/silent_installer.h"
#include "platform/elevation.h"
#include "tests/app/release_service_fixture.h"

namespace {

using test_support::FileExists;
using test_support::WriteFile;

const std::string kInstaller = std::string(PELORA_BIN_DIR) + "/pelora-installer";

// An X display of the test's own that only listens: Xlib and XCB try the
// abstract socket "@/tmp/.X11-unix/X<n>" first, and this one takes no file.
class ListeningDisplay {
 public:
  bool Open() {
    for (int number = 4200 + ::getpid() % 500; number < 5200; ++number) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      name.copy(address.sun_path + 1, name.size());
      const socklen_t size =
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0) {
        number_ = number;
        return true;
      }
      ::close(fd_);
      fd_ = -1;
    }
    return false;
  }
  ~ListeningDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Name() const { return ":" + std::to_string(number_); }
  // Whether anybody connected so far (the connection waits to be accepted).
  bool Connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int number_ = 0;
};

class ElevatedHelperTest : public app_test::ReleaseServiceFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "end-to-end runs are left out under ThreadSanitizer";
#endif
    app_test::ReleaseServiceFixture::SetUp();
    // A pkexec that clears the environment as the real one does.
    ASSERT_EQ(::mkdir(temp_.Join("bin").c_str(), 0755), 0);
    ASSERT_TRUE(
        WriteFile(temp_.Join("bin/pkexec"), "#!/bin/sh\nexec env -i PATH=/usr/bin:/bin \"$@\"\n"));
    ASSERT_EQ(::chmod(temp_.Join("bin/pkexec").c_str(), 0755), 0);
    SetEnv("PATH", temp_.Join("bin") + ":" + std::getenv("PATH"));
    ASSERT_TRUE(display_.Open());
  }

  // What a hostile user's side could hand over: a display with a GTK module
  // to load, the user's service, key and trust.
  std::vector<std::string> HostileHandOver() const {
    return {"DISPLAY=" + display_.Name(),
            "GTK_MODULES=" + temp_.Join("evil-module"),
            "GTK3_MODULES=" + temp_.Join("evil-module"),
            "XAUTHORITY=" + temp_.Join("Xauthority"),
            "PELORA_API_BASE=" + std::string("https://127.0.0.1:9"),
            "PELORA_PACKAGE_KEY=" + temp_.Join("user.pub"),
            "LANG=C.UTF-8"};
  }

  ListeningDisplay display_;
};

TEST_F(ElevatedHelperTest, TheHelperNeverOpensTheDisplayAndSaysHowItGoes) {
  const std::string folder = temp_.Join("root-only/Pelora/");
  platform::HandoffChannel channel;
  int pid = -1;
  ASSERT_TRUE(platform::StartElevatedHelper(kInstaller,
                                            {"-runasadmin", "-dir:" + folder, "-handoff"},
                                            temp_.path(), HostileHandOver(), &channel, &pid));
  std::string line;
  ASSERT_TRUE(channel.ReceiveLine(&line, 60000));
  EXPECT_EQ(line, "folder 0");
  EXPECT_TRUE(FileExists(folder));
  // Something else than its three commands is dropped.
  EXPECT_TRUE(channel.SendLine("-dir:/etc/"));
  // The built-in service (the user's is not taken) cannot be reached here.
  std::vector<std::string> lines;
  while (channel.ReceiveLine(&line, 90000)) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "lookup 0") << testing::PrintToString(lines);
  EXPECT_EQ(platform::WaitForHelper(pid), kSilentLookupFailed);
  EXPECT_FALSE(display_.Connected());
}

TEST_F(ElevatedHelperTest, TheHelperRefusesAFolderOthersMayChangeAndEndsOnCancel) {
  ASSERT_EQ(::mkdir(temp_.Join("shared").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(temp_.Join("shared").c_str(), 0777), 0);
  platform::HandoffChannel refused;
  int pid = -1;
  ASSERT_TRUE(platform::StartElevatedHelper(
      kInstaller, {"-runasadmin", "-dir:" + temp_.Join("shared/"), "-handoff"}, temp_.path(),
      HostileHandOver(), &refused, &pid));
  std::string line;
  ASSERT_TRUE(refused.ReceiveLine(&line, 60000));
  EXPECT_EQ(line, "folder " + std::to_string(static_cast<int>(FolderVerdict::kUnsafe)));
  EXPECT_FALSE(refused.ReceiveLine(&line, 60000));
  EXPECT_EQ(platform::WaitForHelper(pid), kSilentFolderRefused);

  // The window's cancel ends a run at once (here during the lookup).
  platform::HandoffChannel canceled;
  ASSERT_TRUE(platform::StartElevatedHelper(
      kInstaller, {"-runasadmin", "-dir:" + temp_.Join("mine/Pelora/"), "-handoff"}, temp_.path(),
      HostileHandOver(), &canceled, &pid));
  ASSERT_TRUE(canceled.ReceiveLine(&line, 60000));
  EXPECT_EQ(line, "folder 0");
  EXPECT_TRUE(canceled.SendLine("cancel"));
  while (canceled.ReceiveLine(&line, 90000)) {
  }
  const int status = platform::WaitForHelper(pid);
  EXPECT_TRUE(status == kSilentCanceled || status == kSilentLookupFailed) << status;
  EXPECT_FALSE(display_.Connected());
}

// The window's side: the helper's lines become the window's events.
class RecordedEvents : public InstallEvents {
 public:
  void OnLookupDone(bool aborted) override { Add("lookup " + std::to_string(aborted)); }
  void OnProgress(int percent) override { Add("progress " + std::to_string(percent)); }
  void OnDownloadDone(bool succeeded, bool canceled) override {
    Add("done " + std::to_string(succeeded) + " " + std::to_string(canceled));
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(90),
                             [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Add(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

TEST_F(ElevatedHelperTest, TheWindowSideTurnsTheHelpersLinesIntoItsEvents) {
  RecordedEvents events;
  {
    ElevatedInstall install(&events, kInstaller);
    ASSERT_EQ(::mkdir(temp_.Join("shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(temp_.Join("shared").c_str(), 0777), 0);
    EXPECT_EQ(install.Start(temp_.Join("shared/")), FolderVerdict::kUnsafe);
    EXPECT_FALSE(install.Running());
    EXPECT_EQ(install.Start(temp_.Join("opt/Pelora/")), FolderVerdict::kRelaunched);
    EXPECT_TRUE(install.Running());
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.events(), std::vector<std::string>{"lookup 0"});
    install.Shutdown();
    EXPECT_FALSE(install.Running());
  }
  // A declined prompt starts nothing.
  ASSERT_TRUE(WriteFile(temp_.Join("bin/pkexec"), "#!/bin/sh\nexit 126\n"));
  ElevatedInstall declined(&events, kInstaller);
  EXPECT_EQ(declined.Start(temp_.Join("opt2/Pelora/")), FolderVerdict::kNeedsAdmin);
  EXPECT_FALSE(FileExists(temp_.Join("opt2")));
  EXPECT_FALSE(display_.Connected());
}

}  // namespace
