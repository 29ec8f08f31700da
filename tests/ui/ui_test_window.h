#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/headless/headless_backend.h"
#include "ui/headless/headless_native_window.h"
#include "ui/toolkit.h"
#include "ui/window_impl_base.h"

namespace ui_test {

// A skin window that records what reaches it.
class SkinWindow : public ui::WindowImplBase {
 public:
  explicit SkinWindow(std::string skin_file) : skin_file_(std::move(skin_file)) {}

  std::string GetWindowClassName() const override { return "UiTestWindow"; }
  std::string GetSkinFile() const override { return skin_file_; }

  void Notify(ui::TNotifyUI& msg) override {
    WindowImplBase::Notify(msg);
    notifications.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
  }

  std::vector<std::string> notifications;
  int final_messages = 0;

 protected:
  void OnFinalMessage(ui::HWND hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    ++final_messages;
  }

 private:
  std::string skin_file_;
};

// Every test gets a fresh headless backend over the built-in skin.
class HeadlessUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::Toolkit::LoadEmbeddedSkin());
    auto backend = std::make_unique<ui::HeadlessBackend>();
    backend_ = backend.get();
    ui::Toolkit::SetBackend(std::move(backend));
  }
  void TearDown() override {
    ui::Toolkit::PumpPending();
    ui::Toolkit::Term();
  }

  // Creates and shows a window of the skin, as the installer does.
  static void Open(ui::CWindowWnd& window, ui::HWND parent = 0) {
    ASSERT_NE(window.Create(parent, "test", 0, 0, 0, 0, 600, 400), 0u);
    window.ShowWindow(true, true);
  }

  ui::HeadlessBackend* backend_ = nullptr;
};

}  // namespace ui_test
