#pragma once

#include "ui/container.h"

namespace ui {

// Lines its visible children up from left to right; the horizontal twin of
// CVerticalLayoutUI (fixed widths kept, the rest shared by the others).
class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }
  void SetPos(const UiRect& pos) override;
};

}  // namespace ui
