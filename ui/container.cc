#include "ui/container.h"

namespace ui {

void CContainerUI::Add(std::unique_ptr<CControlUI> child) {
  if (!child) return;
  child->SetManager(manager_);
  items_.push_back(std::move(child));
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

void CContainerUI::SetPos(const UiRect& pos) {
  CControlUI::SetPos(pos);
  // A plain container stacks its children over its whole area.
  for (auto& item : items_) {
    if (!item->IsVisible()) continue;
    const UiRect& pad = item->GetPadding();
    UiRect rect{pos.left + pad.left, pos.top + pad.top, pos.right - pad.right,
                pos.bottom - pad.bottom};
    if (item->GetFixedWidth() > 0) rect.right = rect.left + item->GetFixedWidth();
    if (item->GetFixedHeight() > 0) rect.bottom = rect.top + item->GetFixedHeight();
    item->SetPos(rect);
  }
}

void CContainerUI::DoPaint(Painter& painter) {
  CControlUI::DoPaint(painter);
  for (auto& item : items_) {
    if (item->IsVisible()) item->DoPaint(painter);
  }
}

CControlUI* CContainerUI::FindControlAt(double x, double y) {
  if (!visible_) return nullptr;
  // Later children are painted on top, so they are asked first. A child may
  // reach past its container's edge (padding), so children are asked even
  // when the point lies outside this container.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CControlUI* hit = (*it)->FindControlAt(x, y)) return hit;
  }
  return pos_.Contains(x, y) ? this : nullptr;
}

CControlUI* CContainerUI::FindControlByName(std::string_view name) {
  if (CControlUI* self = CControlUI::FindControlByName(name)) return self;
  for (auto& item : items_) {
    if (CControlUI* found = item->FindControlByName(name)) return found;
  }
  return nullptr;
}

void CContainerUI::ForEach(const std::function<void(CControlUI&)>& fn) {
  fn(*this);
  for (auto& item : items_) item->ForEach(fn);
}

void CContainerUI::SetManager(CPaintManagerUI* manager) {
  CControlUI::SetManager(manager);
  for (auto& item : items_) item->SetManager(manager);
}

}  // namespace ui
