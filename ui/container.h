#pragma once

#include <memory>
#include <vector>

#include "ui/control.h"

namespace ui {

// A control that holds others and paints them over its own background.
// Subclasses place the children in SetPos.
class CContainerUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Container"; }

  void Add(std::unique_ptr<CControlUI> child);
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int index) const;

  void SetPos(const UiRect& pos) override;
  void DoPaint(Painter& painter) override;
  CControlUI* FindControlAt(double x, double y) override;
  CControlUI* FindControlByName(std::string_view name) override;
  void ForEach(const std::function<void(CControlUI&)>& fn) override;
  void SetManager(CPaintManagerUI* manager) override;

 protected:
  std::vector<std::unique_ptr<CControlUI>> items_;
};

}  // namespace ui
