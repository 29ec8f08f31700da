#pragma once

#include "ui/control.h"

namespace ui {

// Background, border and one line of text.
class CLabelUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Label"; }
  void DoPaint(Painter& painter) override;
};

}  // namespace ui
