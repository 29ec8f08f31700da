/*
 * Tests posting across threads, closing and minimising on the headless backend. Posted messages
 * wait until the test thread runs MessageLoop or PumpPending, and then reach HandleCustomMessage
 * of MarkedCloseWindow. A WM_CLOSE with both markers goes on to default processing, which destroys
 * the window; OnFinalMessage then posts quit code 0 and the loop returns.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "tests/ui/ui_test_window.h"
#include "ui/message_dispatcher.h"

namespace {

using ui_test::HeadlessUiTest;

// The three values must stay consecutive, because the handler records the whole range from the
// first to the last.
constexpr ui::UINT WM_DOWNLOAD_PROGRESS = 2026;
constexpr ui::UINT WM_VERSION_QUERY_DONE = 2027;
constexpr ui::UINT WM_DOWNLOAD_DONE = 2028;
constexpr ui::WPARAM kCloseMarker = 8888;

// The main window's pattern: only the marked WM_CLOSE closes it, custom
// messages are recorded, and its final message ends the message loop.
class MarkedCloseWindow : public ui_test::SkinWindow {
 public:
  MarkedCloseWindow() : SkinWindow("main.xml") {}

  struct Received {
    ui::UINT msg;
    ui::WPARAM wparam;
    ui::LPARAM lparam;
  };
  std::vector<Received> received;
  // Overwritten by each custom message, so after a run it names the thread that handled the last
  // one.
  std::thread::id handler_thread;

 protected:
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& bHandled) override {
    bHandled = false;
    handler_thread = std::this_thread::get_id();
    if (msg == ui::WM_CLOSE) {
      if (wparam == kCloseMarker && static_cast<ui::WPARAM>(lparam) == kCloseMarker) {
        ShowWindow(false);
        return 0;  // not handled: the default processing destroys the window
      }
      // Marking the message handled keeps default processing from destroying the window.
      bHandled = true;
      return 1;
    }
    if (msg >= WM_DOWNLOAD_PROGRESS && msg <= WM_DOWNLOAD_DONE) {
      received.push_back({msg, wparam, lparam});
    }
    return 0;
  }
  void OnFinalMessage(ui::HWND hwnd) override {
    SkinWindow::OnFinalMessage(hwnd);
    ui::PostQuitMessage(0);
  }
};

TEST_F(HeadlessUiTest, PostsFromWorkerThreadsArriveInOrderOnTheUiThread) {
  MarkedCloseWindow window;
  Open(window);
  const ui::HWND hwnd = window.GetHWND();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // Shared by all workers, hence atomic; it is checked on the test thread once they have been
  // joined.
  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([hwnd, t, &refused] {
      for (int i = 0; i < kPerThread; ++i) {
        if (!ui::IsWindow(hwnd) ||
            !ui::PostMessage(hwnd, WM_DOWNLOAD_PROGRESS, static_cast<ui::WPARAM>(i), t)) {
          ++refused;
        }
      }
    });
  }
  // Joining first matters: a close posted earlier could destroy the window while workers still
  // post, and their posts would be refused.
  for (auto& worker : workers) worker.join();
  // The close is posted after every progress message, so it arrives last.
  ASSERT_TRUE(ui::PostMessage(hwnd, ui::WM_CLOSE, kCloseMarker, kCloseMarker));
  EXPECT_EQ(ui::Toolkit::MessageLoop(), 0);

  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(window.handler_thread, std::this_thread::get_id());
  ASSERT_EQ(window.received.size(), static_cast<size_t>(kThreads * kPerThread));
  // Threads may interleave freely; only the order within each one is checked. next[t] is the
  // number due from thread t, so 0 from thread 0, 0 from thread 2, then 1 from thread 0 passes.
  std::vector<int> next(kThreads, 0);
  for (const auto& r : window.received) {
    ASSERT_EQ(static_cast<int>(r.wparam), next[static_cast<size_t>(r.lparam)]++)
        << "thread " << r.lparam << " out of order";
  }
  EXPECT_FALSE(ui::IsWindow(hwnd));
  EXPECT_EQ(window.final_messages, 1);
}

TEST_F(HeadlessUiTest, OnlyTheMarkedCloseDestroysAndLaterPostsAreDropped) {
  MarkedCloseWindow window;
  Open(window);
  const ui::HWND hwnd = window.GetHWND();
  // Unmarked closes (Alt+F4, the taskbar, a half-marked one) leave the window up.
  ui::HeadlessBackend::NativeOf(window)->RequestClose();
  window.PostMessage(ui::WM_CLOSE, kCloseMarker, 0);
  window.PostMessage(WM_VERSION_QUERY_DONE, 0, 1);
  ui::Toolkit::PumpPending();
  EXPECT_TRUE(ui::IsWindow(hwnd));
  // The refused closes return before the recording step, so only the version message is counted.
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].msg, WM_VERSION_QUERY_DONE);
  EXPECT_EQ(window.received[0].lparam, 1);

  // Two marked closes queued (a second shutdown run): the second is dropped.
  window.PostMessage(WM_DOWNLOAD_DONE, 0, 1);
  window.PostMessage(ui::WM_CLOSE, kCloseMarker, kCloseMarker);
  window.PostMessage(ui::WM_CLOSE, kCloseMarker, kCloseMarker);
  EXPECT_EQ(ui::Toolkit::MessageLoop(), 0);
  EXPECT_FALSE(ui::IsWindow(hwnd));
  EXPECT_EQ(window.final_messages, 1);
  EXPECT_EQ(window.received.back().msg, WM_DOWNLOAD_DONE);
  EXPECT_FALSE(ui::PostMessage(hwnd, WM_DOWNLOAD_PROGRESS, 1, 0));
  // Pumping once more would deliver a leftover close; the count staying at 1 shows that the final
  // message did not run twice.
  ui::Toolkit::PumpPending();
  EXPECT_EQ(window.final_messages, 1);
}

TEST_F(HeadlessUiTest, MinimiseGoesThroughTheSystemCommand) {
  MarkedCloseWindow window;
  Open(window);
  // Sent rather than posted, so the result can be checked without pumping.
  window.SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  EXPECT_TRUE(ui::HeadlessBackend::NativeOf(window)->minimized());
  EXPECT_TRUE(ui::IsWindow(window.GetHWND()));
}

}  // namespace
