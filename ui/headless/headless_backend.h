#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/backend.h"

namespace ui {

class CWindowWnd;
class WindowImplBase;
class HeadlessNativeWindow;

// The backend without a display, for tests and previews: windows paint into
// images, posted messages are dispatched when the program pumps or runs a
// loop, and modal runs are answered by callbacks queued beforehand.
class HeadlessBackend : public Backend {
 public:
  using ModalAnswer = std::function<void(CWindowWnd& window)>;

  explicit HeadlessBackend(int scale = 1, UiRect work_area = UiRect{0, 0, 1920, 1040});

  std::unique_ptr<NativeWindow> CreateNativeWindow(NativeWindowHost& host, NativeWindow* owner,
                                                   const NativeWindowSpec& spec) override;
  void WakeUp() override {}
  // Waits for posted messages; a loop whose condition no message can change waits forever.
  void RunUntil(const std::function<bool()>& done) override;
  void PumpPending() override;
  // Calls the oldest queued answer; with none queued the window is destroyed,
  // so the run ends with 0 (as if its owner had been closed).
  void OnModalRun(CWindowWnd& window) override;
  void ShowErrorBox(NativeWindow* owner, const std::string& title,
                    const std::string& text) override;
  std::unique_ptr<SkinImage> DecodeImage(std::string_view png) override;
  std::string ResolveFontFamily(std::string_view family) override;
  bool ChooseFolder(CWindowWnd& owner, const std::string& title, const std::string& start,
                    std::string* folder) override;

  void PushModalAnswer(ModalAnswer answer) { answers_.push_back(std::move(answer)); }
  size_t PendingModalAnswers() const { return answers_.size(); }
  const std::vector<std::string>& error_boxes() const { return error_boxes_; }
  int modal_runs() const { return modal_runs_; }

  // Test and preview helpers; all false when the window has no headless native window.
  static HeadlessNativeWindow* NativeOf(const CWindowWnd& window);
  // Presses and releases the mouse over the middle of the named control;
  // false when the control is missing, hidden or covered.
  static bool ClickControl(WindowImplBase& window, std::string_view name);
  // True when the window consumed the key.
  static bool PressKey(CWindowWnd& window, WPARAM virtual_key, bool shift = false);
  static bool SavePng(const CWindowWnd& window, const std::string& path, int scale = 1);

 private:
  int scale_;
  UiRect work_area_;
  std::deque<ModalAnswer> answers_;
  std::vector<std::string> error_boxes_;
  int modal_runs_ = 0;
};

}  // namespace ui
