#pragma once

#include <cstdint>

#include "ui/label.h"

namespace ui {

// A horizontal bar filled in proportion to its value within [min, max]
// (0-100 unless the layout says otherwise).
class CProgressUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void DoPaint(Painter& painter) override;

  int GetValue() const { return value_; }
  // Clamped into [min, max].
  void SetValue(int value);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::uint32_t fore_color_ = 0xFF3CB371u;
};

}  // namespace ui
