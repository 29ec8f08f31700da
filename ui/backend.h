#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/canvas.h"
#include "ui/edit.h"
#include "ui/ui_types.h"

namespace ui {

class CWindowWnd;
class CPaintManagerUI;

// Events a native window reports to the window object it belongs to. All of
// them arrive on the UI thread, in window coordinates.
class NativeWindowHost {
 public:
  virtual void OnNativePaint(Canvas& canvas) = 0;
  virtual void OnNativeMouseMove(double x, double y) = 0;
  virtual void OnNativeMouseLeave() = 0;
  // True when a control took the press; false lets the native window start a move.
  virtual bool OnNativeMouseDown(double x, double y) = 0;
  virtual void OnNativeMouseUp(double x, double y) = 0;
  // A key pressed while the window has the focus (shift: Shift is held); true when consumed.
  virtual bool OnNativeKey(WPARAM virtual_key, bool shift) = 0;
  // The user asked to close the window (window manager, Alt+F4).
  virtual void OnNativeCloseRequest() = 0;
  virtual void OnNativeScaleChanged(int scale) = 0;
  virtual bool WantsHandCursorAt(double x, double y) const = 0;
  // False while a modal window of this one runs: input is then ignored.
  virtual bool IsInputEnabled() const = 0;
  // The window's drawn controls (for assistive technology), null when it has none.
  virtual CPaintManagerUI* GetControlTree() = 0;

 protected:
  ~NativeWindowHost() = default;
};

struct NativeWindowSpec {
  std::string class_name;
  std::string title;
  int x = 0;
  int y = 0;
  UiSize size;
};

// One top-level window of a backend. Destroying the object destroys the window.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual void SetTitle(const std::string& title) = 0;
  // Fixed size: the user cannot resize the window.
  virtual void SetFixedSize(UiSize size) = 0;
  virtual UiSize GetSize() const = 0;
  // Rounded corners (ellipse width, height); layered windows are transparent outside them.
  virtual void SetShape(UiSize round_corner, bool layered) = 0;
  // The icon built into the program under resource_id (ui/embedded_resources.h).
  virtual void SetIcon(int resource_id) = 0;
  virtual void Move(int x, int y) = 0;
  // Where the window is on the screen.
  virtual UiRect GetFrame() const = 0;
  // The work area of the monitor the window is on (or would be on).
  virtual UiRect GetWorkArea() const = 0;
  virtual void Show(bool show, bool activate) = 0;
  virtual bool IsShown() const = 0;
  virtual void Minimize() = 0;
  // While modal the window stays above owner and owner takes no input.
  virtual void SetModalFor(NativeWindow* owner, bool modal) = 0;
  virtual void Activate() = 0;
  virtual void Invalidate() = 0;
  virtual int GetScale() const = 0;
  virtual void SetHandCursor(bool hand) = 0;
  // A native input box for an edit control, or null when the backend has none.
  virtual std::unique_ptr<EditPeer> CreateEditPeer(const EditStyle& style) = 0;
  // The toolkit's own window object (a GtkWindow*), null when there is none.
  virtual void* GetNativeHandle() const = 0;
};

// A windowing system: GTK on a display, or headless for tests and previews.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(NativeWindowHost& host,
                                                           NativeWindow* owner,
                                                           const NativeWindowSpec& spec) = 0;
  // Any thread: one message has been added to the posted queue.
  virtual void WakeUp() = 0;
  // UI thread: dispatches native events and posted messages until done() holds.
  virtual void RunUntil(const std::function<bool()>& done) = 0;
  // UI thread: dispatches what is pending without waiting.
  virtual void PumpPending() = 0;
  // A window's modal run starts (after it is shown, before the nested loop).
  virtual void OnModalRun(CWindowWnd& window) = 0;
  virtual void ShowErrorBox(NativeWindow* owner, const std::string& title,
                            const std::string& text) = 0;
  // PNG bytes (alpha kept) as the image this back end's canvas draws; null
  // when they are not a readable PNG.
  virtual std::unique_ptr<SkinImage> DecodeImage(std::string_view png) = 0;
  // The installed family that stands in for a family the layouts name.
  virtual std::string ResolveFontFamily(std::string_view family) = 0;
  // UI thread: the system's folder chooser, modal to owner and open at
  // `start` (empty: the chooser's default); false when cancelled.
  virtual bool ChooseFolder(CWindowWnd& owner, const std::string& title, const std::string& start,
                            std::string* folder) = 0;
};

}  // namespace ui
