/*
 * Lays out in two passes: the first sums fixed heights and paddings and counts the flexible
 * children, the second places the visible ones downwards.
 */
#include "ui/vertical_layout.h"

#include <algorithm>

namespace ui {

void CVerticalLayoutUI::SetPos(const UiRect& pos) {
  CControlUI::SetPos(pos);
  int fixed = 0;
  int flex_count = 0;
  for (auto& item : items_) {
    if (!item->IsVisible()) continue;
    fixed += item->GetPadding().top + item->GetPadding().bottom + item->GetFixedHeight();
    if (item->GetFixedHeight() == 0) ++flex_count;
  }
  // Children taller than the area leave nothing to share, never a negative height.
  const int rest = std::max(0, pos.height() - fixed);
  int flex_seen = 0;
  int y = pos.top;
  for (auto& item : items_) {
    if (!item->IsVisible()) continue;
    const UiRect& pad = item->GetPadding();
    int height = item->GetFixedHeight();
    if (height == 0) {
      ++flex_seen;
      // A rest of 100 among three gives 33, 33 and 34. A zero height was counted above, so
      // flex_count is at least 1.
      height = rest / flex_count + (flex_seen == flex_count ? rest % flex_count : 0);
    }
    const int width = item->GetFixedWidth() > 0 ? item->GetFixedWidth()
                                                : std::max(0, pos.width() - pad.left - pad.right);
    y += pad.top;
    item->SetPos(UiRect{pos.left + pad.left, y, pos.left + pad.left + width, y + height});
    y += height + pad.bottom;
  }
}

}  // namespace ui
