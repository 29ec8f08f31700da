/*
 * Drives InstallFlow against one in-process TLS server that acts as both the API service and the
 * package host. SetUp points PELORA_API_BASE at that server, so StartInstall asks it for the
 * version, follows the download_url in the answer back to it and tells the outcome through
 * InstallEvents. RecordingEvents turns those callbacks into strings that the tests wait for and
 * compare, while reports to /api/collect are read back from the server's request log. The server
 * answers on its own threads, so a test sets the answer and the package before it starts a flow.
 * Some tests call OnVersionResolved or OnDownloadProgress directly to reach a moment that is hard
 * to time.
 */
#include "app/install_flow.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/version_lookup.h"
#include "telemetry/statistics.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"
#include "tools/release-server/release_server.h"

namespace {

using test_support::ProgrammableServer;

// A lookup's answer with an address and an MD5 only, as the continuation gets it.
VersionOutcome AnswerWith(const std::string& url, const std::string& md5) {
  VersionOutcome outcome;
  outcome.downloadUrl = url;
  outcome.etag = md5;
  return outcome;
}

// Records the flow's events in arrival order.
class RecordingEvents : public InstallEvents {
 public:
  // The first word of each string (lookup, progress or download) is what the tests pass to
  // WaitFor, so a new wording must keep it.
  void OnLookupDone(bool aborted) override { Add(aborted ? "lookup aborted" : "lookup failed"); }
  void OnProgress(int percent) override { Add("progress " + std::to_string(percent)); }
  void OnDownloadDone(bool succeeded, bool canceled) override {
    // Success is looked at first; the canceled flag counts only for a download that did not
    // succeed.
    Add(succeeded ? "download succeeded" : canceled ? "download canceled" : "download failed");
  }

  // Waits (generously) for an event that starts with `prefix`.
  bool WaitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole list is searched, so an event that came before the call counts too. The prefix
    // "download" matches success, cancel and failure alike: a test stops waiting at any outcome
    // and then checks which one it got.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& e : events_) {
        if (e.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  std::vector<std::string> events() {
    // Hands out a copy, as callbacks may still be adding. It can be empty, so tests wait for an
    // event before they call back() on it.
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Add(std::string event) {
    {
      // The inner block frees the lock before the notify, so a woken waiter need not block on it
      // again.
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// One programmable server as the API service and the package server.
class InstallFlowTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ProgrammableServer>(
        ProgrammableServer::Tls::kOn,
        [this](const ProgrammableServer::Request& request) { return Answer(request); });
    ASSERT_TRUE(server_->Start());
    const char* old = std::getenv("PELORA_API_BASE");
    // Copied before the setenv below, which may invalidate the pointer from getenv. An empty
    // optional means the variable was unset, and TearDown then unsets it again.
    if (old) saved_base_ = old;
    ::setenv("PELORA_API_BASE", server_->Url("").c_str(), 1);
    // Shared by the whole process, so it is set afresh for each test.
    Statistics::Instance().channel = "master";
    package_ = test_support::RandomBytes(300000, 7);
  }
  void TearDown() override {
    // Its connection threads read the fixture's members: stop it before they go.
    server_->Stop();
    if (saved_base_) {
      ::setenv("PELORA_API_BASE", saved_base_->c_str(), 1);
    } else {
      ::unsetenv("PELORA_API_BASE");
    }
  }

  ProgrammableServer::Reply Answer(const ProgrammableServer::Request& request) {
    ProgrammableServer::Reply reply;
    std::lock_guard<std::mutex> lock(mutex_);
    // Matched by prefix so that a query string may follow; the other paths must match exactly, and
    // the rest, such as /pkg/other.bin, get a 404.
    if (request.target.rfind("/api/version", 0) == 0) {
      reply.body = version_body_;
      reply.delay_ms = version_delay_ms_;
    } else if (request.target == "/api/collect") {
      reply.body = R"({"status_code":1000})";
    } else if (request.target == "/pkg/setup.bin") {
      ProgrammableServer::Reply file = ProgrammableServer::FileReply(package_, request);
      file.rate = package_rate_;
      return file;
    } else {
      reply.status = 404;
    }
    return reply;
  }

  void SetVersionBody(std::string body, int delay_ms = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Body and delay change under one lock, so a request sees both from the same call. Leaving out
    // the delay resets it to 0.
    version_body_ = std::move(body);
    version_delay_ms_ = delay_ms;
  }

  std::string GoodBody(const std::string& etag) {
    // The etag goes into the JSON unescaped, so it must hold no quote or backslash.
    return R"({"status_code":1000,"data":{"download_url":")" + server_->Url("/pkg/setup.bin") +
           R"(","etag":")" + etag + R"(","newVer":"1.0"}})";
  }

  // Actions of the reports that arrived, waiting up to 15 s for `count` of them.
  std::vector<int> ReportActions(size_t count) {
    std::vector<int> actions;
    // 300 rounds of 50 ms make the 15 s. A count of 0 returns after the first round with whatever
    // has arrived; on a timeout the list is shorter than asked, so callers check it.
    for (int i = 0; i < 300; ++i) {
      // Each round reads the whole request log again, so the last round's actions must go or they
      // would be counted twice.
      actions.clear();
      for (const auto& request : server_->Requests()) {
        if (request.target != "/api/collect") continue;
        Json::Value root;
        Json::Reader().parse(request.body, root);
        actions.push_back(root["data"]["action"].asInt());
      }
      if (actions.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return actions;
  }

  int PackageRequests() {
    int n = 0;
    for (const auto& request : server_->Requests()) n += request.target == "/pkg/setup.bin";
    return n;
  }

  std::unique_ptr<ProgrammableServer> server_;
  std::optional<std::string> saved_base_;
  // Guards the version body and delay. The package and its rate are written without it, so set
  // them before a flow starts.
  std::mutex mutex_;
  std::string version_body_;
  int version_delay_ms_ = 0;
  std::string package_;
  uint64_t package_rate_ = 0;  // package bytes per second per request, 0 unlimited
  RecordingEvents events_;
};

TEST_F(InstallFlowTest, DownloadsTheVerifiedPackageIntoTheFolder) {
  // FileMd5 reads a file, so the package's bytes are written out once just to get their digest.
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("reference"), package_));
  SetVersionBody(GoodBody(release_server::FileMd5(temp_.Join("reference"))));
  std::string dir = temp_.path() + "/";
  {
    InstallFlow flow(&events_);
    flow.StartInstall(dir);
    ASSERT_TRUE(events_.WaitFor("download"));
    EXPECT_EQ(flow.packagePath(), dir + "setup.bin");
    EXPECT_EQ(flow.downloadUrl(), server_->Url("/pkg/setup.bin"));
  }
  EXPECT_EQ(events_.events().back(), "download succeeded");
  EXPECT_EQ(test_support::ReadFile(dir + "setup.bin"), package_);
  EXPECT_TRUE(ReportActions(0).empty());
}

TEST_F(InstallFlowTest, WrongDigestFailsTheDownloadWithReport25) {
  SetVersionBody(GoodBody("00000000000000000000000000000000"));
  InstallFlow flow(&events_);
  flow.StartInstall(temp_.path() + "/");
  ASSERT_TRUE(events_.WaitFor("download"));
  EXPECT_EQ(events_.events().back(), "download failed");
  EXPECT_EQ(flow.downloadResult(), quern::HASH_VERIFY_NOT_PASS);
  EXPECT_EQ(ReportActions(1), std::vector<int>{25});
}

TEST_F(InstallFlowTest, LookupWithoutAddressSendsReport24) {
  for (const char* body : {R"({"status_code":1000,"data":{"download_url":""}})",
                           R"({"status_code":1000,"data":{}})", "not json"}) {
    SCOPED_TRACE(body);
    // A recorder of its own for each body, or WaitFor would be satisfied by the previous round's
    // event. It is declared before the flow so that it outlives it.
    RecordingEvents events;
    SetVersionBody(body);
    // The server's log runs on through all three bodies, so each round waits for one report more
    // than before: 1, then 2, then 3.
    size_t before = ReportActions(0).size();
    InstallFlow flow(&events);
    flow.StartInstall(temp_.path() + "/");
    ASSERT_TRUE(events.WaitFor("lookup"));
    EXPECT_EQ(events.events(), std::vector<std::string>{"lookup failed"});
    std::vector<int> actions = ReportActions(before + 1);
    ASSERT_EQ(actions.size(), before + 1);
    EXPECT_EQ(actions.back(), 24);
  }
  EXPECT_EQ(PackageRequests(), 0);
}

TEST_F(InstallFlowTest, ShutdownDuringTheLookupAbortsItSilently) {
  SetVersionBody(GoodBody(""), 3000);
  InstallFlow flow(&events_);
  flow.StartInstall(temp_.path() + "/");
  // The answer is held back for 3000 ms, so a shutdown after 200 ms falls within the lookup.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  flow.Shutdown();
  EXPECT_EQ(events_.events(), std::vector<std::string>{"lookup aborted"});
  EXPECT_TRUE(ReportActions(0).empty());
}

TEST_F(InstallFlowTest, AnswerArrivingDuringShutdownStartsNoDownload) {
  InstallFlow flow(&events_);
  flow.Shutdown();
  flow.OnVersionResolved(AnswerWith(server_->Url("/pkg/setup.bin"), ""));
  // Gives a download that was wrongly started time to show itself as a request or a file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events_.events(), std::vector<std::string>{"lookup aborted"});
  EXPECT_EQ(flow.EngineState(), 0);
  EXPECT_EQ(PackageRequests(), 0);
  EXPECT_FALSE(test_support::FileExists(temp_.Join("setup.bin")));
}

TEST_F(InstallFlowTest, ProgressPostsEachNewPercentOnce) {
  InstallFlow flow(&events_);
  // A total of 0 has no share and posts nothing; the next call's 0 % posts nothing either.
  flow.OnDownloadProgress(0, 5);
  flow.OnDownloadProgress(100, 0);
  flow.OnDownloadProgress(100, 42);    // 0.42f is just below: 41
  flow.OnDownloadProgress(1000, 425);  // 42
  flow.OnDownloadProgress(1000, 429);  // still 42
  // A lower percent is posted too: only a repeat of the last one is dropped.
  flow.OnDownloadProgress(3, 1);       // 33
  flow.OnDownloadProgress(7, 7);
  // The share rounds to 1.0f, so this is 100 again, the same as 7 of 7 just before, and adds no
  // event.
  flow.OnDownloadProgress(999999999, 999999998);  // 99.9999999% in single precision
  EXPECT_EQ(events_.events(), (std::vector<std::string>{"progress 41", "progress 42", "progress 33",
                                                        "progress 100"}));
}

// The share in single precision, times 100 in double precision, cut: 1 of
// 100 is 0 % (0.01f is just below 1/100), 29 of 100 is 28 %.
TEST_F(InstallFlowTest, ProgressPercentIsTheSingleShareTimesOneHundredCut) {
  struct Case {
    long long total, downloaded;
    int percent;  // -1: nothing posted (the same as the last)
  } cases[] = {{100, 1, -1}, {100, 2, 1}, {100, 29, 28}, {100, 50, 50}, {3, 2, 66}, {10, 7, 69}};
  // One flow takes all rows, so their order matters: each percent is compared with the one before.
  // 7 of 10 is 0.7f, just below 0.7, and is cut to 69, while 50 of 100 is exact and stays 50.
  InstallFlow flow(&events_);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    flow.OnDownloadProgress(c.total, c.downloaded);
    if (c.percent >= 0) expected.push_back("progress " + std::to_string(c.percent));
  }
  EXPECT_EQ(events_.events(), expected);
}

TEST_F(InstallFlowTest, TheSetupStartedIsThePackageCheckedWhateverItsNameBecame) {
  // The setup gets -A and -D:<folder>; stripping -D: from the second gives the folder. It writes
  // its arguments to ran.tmp and renames that, so the loop below cannot read a half-written
  // ran.txt.
  package_ =
      "#!/bin/sh\ndir=${2#-D:}\nprintf '%s\\n' \"$@\" > \"${dir}ran.tmp\"\n"
      "mv \"${dir}ran.tmp\" \"${dir}ran.txt\"\n";
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("reference"), package_));
  SetVersionBody(GoodBody(release_server::FileMd5(temp_.Join("reference"))));
  const std::string dir = temp_.Join("inst/");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string victim = temp_.Join("victim.sh");
  ASSERT_TRUE(test_support::WriteFile(victim, "#!/bin/sh\necho victim > \"${2#-D:}victim-ran\"\n"));
  // Made executable so that it really would run if the start followed the link; otherwise a
  // missing victim-ran would prove nothing.
  ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);

  InstallFlow flow(&events_);
  flow.StartInstall(dir);
  ASSERT_TRUE(events_.WaitFor("download"));
  ASSERT_EQ(events_.events().back(), "download succeeded");
  // Between the check and the start the name is made to lead elsewhere.
  ASSERT_EQ(::rename((dir + "setup.bin").c_str(), (dir + "moved.bin").c_str()), 0);
  // The checked file lives on as moved.bin while its old name leads to the victim, so a start by
  // path would run the wrong script.
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "setup.bin").c_str()), 0);
  EXPECT_EQ(flow.LaunchSetup(), SetupLaunch::kStarted);
  // LaunchSetup can return before the script has written anything, so this polls for up to 6 s.
  for (int i = 0; i < 300 && !test_support::FileExists(dir + "ran.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(test_support::ReadFile(dir + "ran.txt"), "-A\n-D:" + dir + "\n");
  EXPECT_FALSE(test_support::FileExists(dir + "victim-ran"));
  EXPECT_EQ(ReportActions(1), std::vector<int>{27});
}

TEST_F(InstallFlowTest, ASecondAnswerWhileTheDownloadRunsChangesNothing) {
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("reference"), package_));
  const std::string md5 = release_server::FileMd5(temp_.Join("reference"));
  SetVersionBody(GoodBody(md5));
  const std::string dir = temp_.path() + "/";
  // 300000 bytes at 40000 a second take about 7.5 s, long enough for the second answer to arrive
  // midway.
  package_rate_ = 40000;  // a few seconds
  InstallFlow flow(&events_);
  flow.StartInstall(dir);
  ASSERT_TRUE(events_.WaitFor("progress"));
  // On the worker, as the lookup's continuation would run: it returns at once.
  auto second = std::async(std::launch::async, [&] {
    // Another address with the same digest, so a switch to it would show in packagePath.
    flow.OnVersionResolved(AnswerWith(server_->Url("/pkg/other.bin"), md5));
  });
  EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(flow.EngineState(), 1);  // still downloading the first
  ASSERT_TRUE(events_.WaitFor("download"));
  // Comes after the outcome, so it must neither add a second one nor change the first.
  flow.Shutdown();
  int done = 0;
  for (const std::string& e : events_.events()) done += e.rfind("download", 0) == 0;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(events_.events().back(), "download succeeded");
  EXPECT_EQ(flow.packagePath(), dir + "setup.bin");
}

}  // namespace
