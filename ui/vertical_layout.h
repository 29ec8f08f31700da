#pragma once

#include "ui/container.h"

namespace ui {

// Stacks its visible children from top to bottom. Fixed heights are kept;
// children without one share what is left equally (the last one takes the
// rounding rest). Hidden children take no space.
class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
  void SetPos(const UiRect& pos) override;
};

}  // namespace ui
