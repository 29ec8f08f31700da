// The toolkit's Win32 back end with real windows (under Wine on Xvfb in the
// tests): the window the layout asks for, posted messages from worker
// threads, the mouse and the keyboard through the window's own messages, the
// native folder field, and a modal window over its owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wide_text.h"
#include "ui/button.h"
#include "ui/display_backend.h"
#include "ui/paint_manager.h"
#include "ui/toolkit.h"
#include "ui/window_impl_base.h"
// The Windows headers after every other toolkit header.
#include "ui/win32/win32_native_window.h"
// After windows.h.
#include "platform/win/gdi_objects.h"

namespace {

constexpr ui::UINT kFirstPosted = WM_USER + 1626;  // 2026

// A window over a given layout that records what reaches it. The class name can be chosen, so that
// an owner and its dialog can be told apart.
class TestWindow : public ui::WindowImplBase {
 public:
  explicit TestWindow(std::string skin, std::string window_class = "UiWin32TestWindow")
      : skin_(std::move(skin)), class_(std::move(window_class)) {}
  std::string GetWindowClassName() const override { return class_; }
  std::string GetSkinFile() const override { return skin_; }

  void Notify(ui::TNotifyUI& msg) override {
    // The base class handles the notification first, so its own reactions to a click still happen
    // and the recording only adds to them.
    WindowImplBase::Notify(msg);
    if (msg.sType == "click" && msg.pSender != nullptr) clicks.push_back(msg.pSender->GetName());
  }
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& handled) override {
    // Four consecutive message ids, one for each worker thread, with the sequence number in
    // wparam. Setting handled keeps them from going further; other messages go on to the base
    // class.
    if (msg >= kFirstPosted && msg < kFirstPosted + 4) {
      posted.push_back({msg, wparam});
      (void)lparam;
      handled = true;
      return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, handled);
  }

  ::HWND Native() const { return static_cast<::HWND>(GetNativeHandle()); }

  std::vector<std::string> clicks;
  // Filled only from the window's message handler, which runs on the thread that owns the window.
  // The workers merely post, so the vector needs no lock.
  std::vector<std::pair<ui::UINT, ui::WPARAM>> posted;

 private:
  std::string skin_;
  std::string class_;
};

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = ui::CreateDisplayBackend();
    ASSERT_TRUE(backend) << "no Win32 backend";
    ui::Toolkit::SetBackend(std::move(backend));
    ASSERT_TRUE(ui::Toolkit::LoadEmbeddedSkin()) << "no ZIPRES 102 skin in the program";
  }
  void TearDown() override {
    // The windows are locals of the test body and already destroyed by now. What they left in the
    // queue is dispatched while the back end still exists, and only then is the toolkit shut down.
    ui::Toolkit::PumpPending();
    ui::Toolkit::Term();
  }

  static void Open(TestWindow& window, ui::HWND owner = 0) {
    // The 600 by 400 asked for here gives way to the layout's own size, which the first test
    // checks as 650 by 207. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(window.Create(owner, "测试窗口", 0, 0, 0, 0, 600, 400), 0u);
    window.CenterWindow();
    window.ShowWindow(true, true);
    Pump(std::chrono::milliseconds(200));
  }

  // Dispatches what arrives for a while: the window system needs its turns.
  static void Pump(std::chrono::milliseconds span) {
    // Runs for the whole span even when nothing arrives. The short sleep between rounds keeps the
    // wait from using up a processor.
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      ui::Toolkit::PumpPending();
      Sleep(10);
    }
  }

  static int Scale(TestWindow& window) { return window.GetNativeWindow()->GetScale(); }

  // A control's centre in the window's device pixels, as lParam.
  static LPARAM CentreOf(TestWindow& window, const char* name) {
    const ui::UiRect& pos = window.FindControl(name)->GetPos();
    const int scale = Scale(window);
    // The centre is found in layout units, with integer division, and scaled afterwards: edges at
    // 10 and 21 give 15, which is 30 at scale 2. The x goes in the low word and the y in the high
    // word, as mouse messages carry them.
    return MAKELPARAM((pos.left + pos.right) / 2 * scale, (pos.top + pos.bottom) / 2 * scale);
  }
};

TEST_F(Win32WindowTest, TheWindowIsTheLayoutsBorderlessFixedShapedPopupOfItsClassAndTitle) {
  TestWindow window("main.xml");
  Open(window);
  ::HWND found = FindWindowW(L"UiWin32TestWindow", L"测试窗口");
  ASSERT_EQ(found, window.Native()) << "found by class and title, as a second instance does";
  const int scale = Scale(window);
  RECT frame;
  ASSERT_TRUE(GetWindowRect(found, &frame));
  EXPECT_EQ(frame.right - frame.left, 650 * scale);
  EXPECT_EQ(frame.bottom - frame.top, 207 * scale);
  const LONG style = GetWindowLongW(found, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME)) << "no frame, not resizable";
  // GetWindowRgn copies into a region that must already exist, so an empty one is made first, and
  // the wrapper frees it. A plain rectangle would be reported as SIMPLEREGION.
  const platform::UniqueRegion region(CreateRectRgn(0, 0, 0, 0));
  EXPECT_EQ(GetWindowRgn(found, region.get()), COMPLEXREGION)
      << "cut to the layout's round corners";
  // A size request from outside keeps the layout's size.
  SetWindowPos(found, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(GetWindowRect(found, &frame));
  EXPECT_EQ(frame.right - frame.left, 650 * scale);
}

TEST_F(Win32WindowTest, MessagesPostedFromWorkerThreadsArriveEachThreadsInOrder) {
  TestWindow window("main.xml");
  Open(window);
  constexpr int kPerThread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([hwnd = window.GetHWND(), t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The message id names the thread and wparam counts from 0 to 199, which is all the check
        // below needs to rebuild each thread's order.
        ui::PostMessage(hwnd, kFirstPosted + static_cast<ui::UINT>(t), static_cast<ui::WPARAM>(i));
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (window.posted.size() < 4 * kPerThread && std::chrono::steady_clock::now() < deadline) {
    ui::Toolkit::GetBackend()->RunUntil([&] { return window.posted.size() >= 4 * kPerThread; });
  }
  // The workers are joined before the count is asserted: a failed ASSERT leaves the function, and
  // destroying a thread that is still joinable ends the program.
  for (auto& worker : workers) worker.join();
  ASSERT_EQ(window.posted.size(), 4u * kPerThread);
  // Holds the number expected next from each thread. The threads may interleave freely, but the
  // messages with id kFirstPosted + 2 must carry 0, 1, 2 and so on among themselves.
  std::vector<ui::WPARAM> next(4, 0);
  for (const auto& [msg, value] : window.posted) {
    EXPECT_EQ(value, next[msg - kFirstPosted]++) << "out of order for message " << msg;
  }
}

TEST_F(Win32WindowTest, TheMouseHoversPressesAndClicksButtonsThroughTheWindowsMessages) {
  TestWindow window("main.xml");
  Open(window);
  auto* install = window.FindControl<ui::CButtonUI>("btnInstall");
  ASSERT_NE(install, nullptr);
  const LPARAM at = CentreOf(window, "btnInstall");
  // SendMessageW runs the window procedure before it returns, so hover and press can be checked at
  // once. The click is checked after a pump, which gives it time to arrive if it was posted.
  SendMessageW(window.Native(), WM_MOUSEMOVE, 0, at);
  EXPECT_TRUE(install->IsHot());
  SendMessageW(window.Native(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  EXPECT_TRUE(install->IsPushed());
  EXPECT_TRUE(window.clicks.empty()) << "a click is a press and a release";
  SendMessageW(window.Native(), WM_LBUTTONUP, 0, at);
  Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(window.clicks, std::vector<std::string>{"btnInstall"});

  // Pressed on the button, released elsewhere: no click.
  SendMessageW(window.Native(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(window.Native(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(window.clicks.size(), 1u);
  SendMessageW(window.Native(), WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(install->IsHot());
}

TEST_F(Win32WindowTest, TabMovesTheFocusAndSpaceOrEnterPressesTheFocusedButton) {
  TestWindow window("main.xml");
  Open(window);
  ui::CPaintManagerUI& manager = window.GetPaintManager();
  EXPECT_FALSE(manager.IsFocusVisible()) << "no ring before the keyboard is used";
  std::vector<std::string> order;
  // At most six Tabs, so the test fails instead of looping if the focus never gets to the button.
  // Each stop is kept, as Shift+Tab is later checked against the last but one.
  for (int i = 0; i < 6; ++i) {
    SendMessageW(window.Native(), WM_KEYDOWN, VK_TAB, 0);
    ASSERT_NE(manager.GetFocus(), nullptr);
    order.push_back(manager.GetFocus()->GetName());
    if (order.back() == "btnInstall") break;
  }
  ASSERT_EQ(order.back(), "btnInstall") << "Tab never reached the install button";
  EXPECT_TRUE(manager.IsFocusVisible());
  SendMessageW(window.Native(), WM_KEYDOWN, VK_SPACE, 0);
  Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(window.clicks, std::vector<std::string>{"btnInstall"});
  // Shift+Tab goes back the way it came.
  const std::string before = order.size() > 1 ? order[order.size() - 2] : "";
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  // The message itself does not say whether Shift is down; that is read from the thread's keyboard
  // state, where the high bit 0x80 marks a key as held. It is cleared again straight after, so
  // that later keys are not taken as shifted.
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  SendMessageW(window.Native(), WM_KEYDOWN, VK_TAB, 0);
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  if (!before.empty()) {
    EXPECT_EQ(manager.GetFocus()->GetName(), before);
  }
}

TEST_F(Win32WindowTest, TheFolderFieldIsANativeEditOverTheControlHoldingItsText) {
  TestWindow window("main.xml");
  Open(window);
  ::HWND edit = FindWindowExW(window.Native(), nullptr, L"Edit", nullptr);
  ASSERT_NE(edit, nullptr) << "no native edit box";
  EXPECT_TRUE(IsWindowVisible(edit));
  const std::string text = "C:\\用户\\Pelora 安装\\";
  window.FindControl("edtPath")->SetText(text);
  wchar_t buffer[256] = {};
  GetWindowTextW(edit, buffer, 256);
  EXPECT_EQ(platform::WideToUtf8(buffer), text);
  // Typed into the box, read through the control.
  SetWindowTextW(edit, L"D:\\其他\\");
  EXPECT_EQ(window.FindControl("edtPath")->GetText(), "D:\\其他\\");
  // The box lies inside the control's rectangle.
  RECT box;
  GetWindowRect(edit, &box);
  // A RECT lies in memory as two points, so both corners are converted from screen to client
  // coordinates in one call.
  MapWindowPoints(nullptr, window.Native(), reinterpret_cast<POINT*>(&box), 2);
  const ui::UiRect& pos = window.FindControl("edtPath")->GetPos();
  const int scale = Scale(window);
  EXPECT_GE(box.left, pos.left * scale);
  EXPECT_GE(box.top, pos.top * scale);
  EXPECT_LE(box.right, pos.right * scale);
  EXPECT_LE(box.bottom, pos.bottom * scale);
  // Hidden with its container.
  window.FindControl("vlFolder")->SetVisible(false);
  Pump(std::chrono::milliseconds(50));
  EXPECT_FALSE(IsWindowVisible(edit));
}

TEST_F(Win32WindowTest, MovedToAMonitorOfTwiceTheDpiTheWindowAndItsFieldScaleWithIt) {
  TestWindow window("main.xml");
  Open(window);
  // The sizes and the scale of 2 expected below hold only for a window that starts at scale 1.
  if (Scale(window) != 1) GTEST_SKIP() << "the desktop is scaled already";
  // What the system sends as the window reaches a 200 % monitor: the new DPI
  // and the frame it suggests.
  RECT frame;
  ASSERT_TRUE(GetWindowRect(window.Native(), &frame));
  // The frame at twice the size: 650 * 2 = 1300 and 207 * 2 = 414. The 192 DPI sent with it is
  // twice the standard 96.
  RECT suggested{frame.left, frame.top, frame.left + 1300, frame.top + 414};
  SendMessageW(window.Native(), WM_DPICHANGED, MAKEWPARAM(192, 192),
               reinterpret_cast<LPARAM>(&suggested));
  Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(Scale(window), 2);
  EXPECT_EQ(window.GetPaintManager().GetScale(), 2) << "the @200 images are chosen";
  ASSERT_TRUE(GetWindowRect(window.Native(), &frame));
  EXPECT_EQ(frame.right - frame.left, 1300);
  EXPECT_EQ(frame.bottom - frame.top, 414);
  // The native field follows: inside the control's box at the new scale.
  ::HWND edit = FindWindowExW(window.Native(), nullptr, L"Edit", nullptr);
  ASSERT_NE(edit, nullptr);
  RECT box;
  GetWindowRect(edit, &box);
  MapWindowPoints(nullptr, window.Native(), reinterpret_cast<POINT*>(&box), 2);
  const ui::UiRect& pos = window.FindControl("edtPath")->GetPos();
  EXPECT_GE(box.left, pos.left * 2);
  EXPECT_GE(box.top, pos.top * 2);
  EXPECT_LE(box.right, pos.right * 2);
  EXPECT_LE(box.bottom, pos.bottom * 2);
  // GetPos stays in layout units, so it is doubled here. The 8 pixels leave room for a small
  // inset: a control 300 units wide needs a field of more than 592 pixels.
  EXPECT_GT(box.right - box.left, pos.width() * 2 - 8) << "the field kept its 100 % width";
  // And mouse positions are read at the new scale.
  auto* install = window.FindControl<ui::CButtonUI>("btnInstall");
  ASSERT_NE(install, nullptr);
  SendMessageW(window.Native(), WM_MOUSEMOVE, 0, CentreOf(window, "btnInstall"));
  EXPECT_TRUE(install->IsHot());
}

TEST_F(Win32WindowTest, AModalWindowDisablesItsOwnerUntilItCloses) {
  // Declared before the dialog, so the owner is also destroyed after it.
  TestWindow owner("main.xml");
  Open(owner);
  TestWindow dialog("warn.xml", "UiWin32TestDialog");
  ASSERT_NE(dialog.Create(owner.GetHWND(), "警告", 0, 0, 0, 0, 600, 400), 0u);
  EXPECT_EQ(GetWindow(dialog.Native(), GW_OWNER), owner.Native()) << "owned: stays above";
  std::atomic<bool> owner_was_disabled{false};
  // The close comes from a worker, as the installer's results do.
  std::thread closer([&] {
    // Gives ShowModal on the main thread time to start and disable the owner before the worker
    // looks at it and closes the dialog.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    owner_was_disabled = !IsWindowEnabled(owner.Native());
    dialog.Close(7);
  });
  // Blocks until the dialog is closed and returns the value given to Close, here the worker's 7.
  // The join follows, so the flag is read only after the worker has finished.
  const ui::UINT result = dialog.ShowModal();
  closer.join();
  EXPECT_EQ(result, 7u);
  EXPECT_TRUE(owner_was_disabled);
  EXPECT_TRUE(IsWindowEnabled(owner.Native()));
}

}  // namespace
