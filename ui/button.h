#pragma once

#include <cstdint>
#include <string>

#include "ui/label.h"

namespace ui {

// A label that reacts to the mouse: normal, hot (pointer over it) and pushed
// looks, and a "click" notification when pressed and released over it.
class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { align_ = TextAlign::kCenter; }

  std::string_view GetClass() const override { return "Button"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void DoPaint(Painter& painter) override;
  bool IsMouseTarget() const override { return enabled_; }
  bool IsFocusable() const override { return enabled_; }
  // The click notification, as a press and release over the button would send it.
  bool Activate() override;
  void SetEnabled(bool enabled) override;

  void OnMouseEnter() override;
  void OnMouseLeave() override;
  void OnMouseDown() override;
  void OnMouseUp(bool inside) override;

  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

 private:
  std::string normal_image_;
  std::string hot_image_;
  std::string pushed_image_;
  std::uint32_t hot_text_color_ = 0;
  std::uint32_t pushed_text_color_ = 0;
  std::uint32_t hot_bk_color_ = 0;
  std::uint32_t pushed_bk_color_ = 0;
  std::uint32_t disabled_text_color_ = 0;
  bool hot_ = false;
  bool pushed_ = false;
};

}  // namespace ui
