/*
 * Connects the UI layer to the headless windows and to the shared MessageDispatcher. Loops and
 * pumps take messages from that one queue on the calling thread, so nothing is dispatched between
 * calls. The static helpers reach a window's native object by a cast, then send input or rendering
 * requests through it. Image and font requests go to the cairo canvas code.
 */
#include "ui/headless/headless_backend.h"

#include "common/debug_log.h"
#include "ui/gtk/cairo_canvas.h"
#include "ui/headless/headless_native_window.h"
#include "ui/message_dispatcher.h"
#include "ui/window_impl_base.h"

namespace ui {

// Both values are kept to be handed to each window created later.
HeadlessBackend::HeadlessBackend(int scale, UiRect work_area)
    : scale_(scale), work_area_(work_area) {}

std::unique_ptr<NativeWindow> HeadlessBackend::CreateNativeWindow(NativeWindowHost& host,
                                                                  NativeWindow* owner,
                                                                  const NativeWindowSpec& spec) {
  (void)owner;
  return std::make_unique<HeadlessNativeWindow>(host, spec, work_area_, scale_);
}

// The condition is tested before each wait, so one that already holds dispatches nothing.
void HeadlessBackend::RunUntil(const std::function<bool()>& done) {
  MessageDispatcher& dispatcher = MessageDispatcher::Instance();
  while (!done()) dispatcher.WaitAndDispatchOne();
}

// Messages posted by handlers during the pump are dispatched too; it returns once the queue is
// found empty.
void HeadlessBackend::PumpPending() {
  MessageDispatcher& dispatcher = MessageDispatcher::Instance();
  while (dispatcher.DispatchOne()) {
  }
}

void HeadlessBackend::OnModalRun(CWindowWnd& window) {
  // Counted before the branch, so runs without a queued answer count as well.
  ++modal_runs_;
  if (answers_.empty()) {
    window.DestroyWindow();
    return;
  }
  // The answer leaves the queue before it is called, so a modal run started inside it takes the
  // next answer and not this one again.
  ModalAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  answer(window);
}

void HeadlessBackend::ShowErrorBox(NativeWindow* owner, const std::string& title,
                                   const std::string& text) {
  (void)owner;
  // The title goes to the log alone; the recorded list holds just the text.
  DebugLogA("ui: %s: %s\n", title.c_str(), text.c_str());
  error_boxes_.push_back(text);
}

HeadlessNativeWindow* HeadlessBackend::NativeOf(const CWindowWnd& window) {
  // The cast gives null for a missing native window and also for one of another backend's type.
  return dynamic_cast<HeadlessNativeWindow*>(window.GetNativeWindow());
}

bool HeadlessBackend::ClickControl(WindowImplBase& window, std::string_view name) {
  HeadlessNativeWindow* native = NativeOf(window);
  CControlUI* control = window.FindControl(name);
  if (native == nullptr || control == nullptr) return false;
  // Positions may be out of date until the pending layout has run, and the click point is computed
  // from them.
  window.GetPaintManager().UpdateLayoutIfNeeded();
  const UiRect& pos = control->GetPos();
  // Halves are kept: edges 10 and 15 give 12.5.
  const double x = (pos.left + pos.right) / 2.0;
  const double y = (pos.top + pos.bottom) / 2.0;
  // The hit test must return this very control; a child lying over its middle makes the click
  // fail.
  if (window.GetPaintManager().FindControlAt(x, y) != control) return false;
  return native->Click(x, y);
}

bool HeadlessBackend::PressKey(CWindowWnd& window, WPARAM virtual_key, bool shift) {
  HeadlessNativeWindow* native = NativeOf(window);
  return native != nullptr && native->Key(virtual_key, shift);
}

bool HeadlessBackend::SavePng(const CWindowWnd& window, const std::string& path, int scale) {
  HeadlessNativeWindow* native = NativeOf(window);
  return native != nullptr && native->SavePng(path, scale);
}

// Headless windows draw with cairo too, so a rendering matches the display's.
std::unique_ptr<SkinImage> HeadlessBackend::DecodeImage(std::string_view png) {
  return CairoCanvas::DecodeImage(png);
}

std::string HeadlessBackend::ResolveFontFamily(std::string_view family) {
  return CairoCanvas::ResolveFontFamily(family);
}

// No display, no chooser: the field keeps its folder.
bool HeadlessBackend::ChooseFolder(CWindowWnd& owner, const std::string& title,
                                   const std::string& start, std::string* folder) {
  (void)owner;
  (void)title;
  (void)start;
  (void)folder;
  return false;
}

}  // namespace ui
