#pragma once

#include <cairo.h>

#include <string>

#include "ui/backend.h"

namespace ui {

// A window without a display: it remembers what a real one would show
// (frame, visibility, icon, title) and paints into an image on request.
class HeadlessNativeWindow : public NativeWindow {
 public:
  HeadlessNativeWindow(NativeWindowHost& host, const NativeWindowSpec& spec, UiRect work_area,
                       int scale);

  void SetTitle(const std::string& title) override { title_ = title; }
  void SetFixedSize(UiSize size) override;
  UiSize GetSize() const override { return size_; }
  void SetShape(UiSize round_corner, bool layered) override;
  void SetIcon(int resource_id) override;
  void Move(int x, int y) override;
  UiRect GetFrame() const override;
  UiRect GetWorkArea() const override { return work_area_; }
  void Show(bool show, bool activate) override;
  bool IsShown() const override { return shown_; }
  void Minimize() override { minimized_ = true; }
  void SetModalFor(NativeWindow* owner, bool modal) override;
  void Activate() override { minimized_ = false; }
  void Invalidate() override { ++invalidations_; }
  int GetScale() const override { return scale_; }
  void SetHandCursor(bool hand) override { hand_cursor_ = hand; }
  std::unique_ptr<EditPeer> CreateEditPeer(const EditStyle& style) override;
  void* GetNativeHandle() const override { return nullptr; }

  // Simulated input, through the same paths a real window uses.
  // True when a control took the press (false: it would have dragged the window).
  bool Click(double x, double y);
  bool Key(WPARAM virtual_key, bool shift = false);
  void RequestClose();

  // Paints the window at the scale into a new ARGB image (caller destroys it).
  cairo_surface_t* Render(int scale) const;
  bool SavePng(const std::string& path, int scale) const;

  const std::string& title() const { return title_; }
  const std::string& icon() const { return icon_; }
  bool minimized() const { return minimized_; }
  bool modal() const { return modal_; }
  UiSize round_corner() const { return round_corner_; }
  bool layered() const { return layered_; }

 private:
  NativeWindowHost& host_;
  std::string title_;
  std::string icon_;
  UiRect work_area_;
  int x_;
  int y_;
  UiSize size_;
  UiSize round_corner_;
  bool layered_ = false;
  bool shown_ = false;
  bool minimized_ = false;
  bool modal_ = false;
  bool hand_cursor_ = false;
  int scale_;
  int invalidations_ = 0;
};

}  // namespace ui
