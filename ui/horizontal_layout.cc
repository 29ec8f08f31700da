/*
 * Places the children in two passes: the first adds up fixed widths and paddings and counts the
 * children without a width, the second shares out the rest and sets each box. Hidden children take
 * no space.
 */
#include "ui/horizontal_layout.h"

#include <algorithm>

namespace ui {

void CHorizontalLayoutUI::SetPos(const UiRect& pos) {
  CControlUI::SetPos(pos);
  int fixed = 0;
  int flex_count = 0;
  for (auto& item : items_) {
    if (!item->IsVisible()) continue;
    fixed += item->GetPadding().left + item->GetPadding().right + item->GetFixedWidth();
    if (item->GetFixedWidth() == 0) ++flex_count;
  }
  const int rest = std::max(0, pos.width() - fixed);
  int flex_seen = 0;
  int x = pos.left;
  for (auto& item : items_) {
    if (!item->IsVisible()) continue;
    const UiRect& pad = item->GetPadding();
    int width = item->GetFixedWidth();
    if (width == 0) {
      ++flex_seen;
      // The last flexible child takes the remainder: 100 shared by 3 gives 33, 33 and 34.
      width = rest / flex_count + (flex_seen == flex_count ? rest % flex_count : 0);
    }
    const int height = item->GetFixedHeight() > 0
                           ? item->GetFixedHeight()
                           : std::max(0, pos.height() - pad.top - pad.bottom);
    x += pad.left;
    item->SetPos(UiRect{x, pos.top + pad.top, x + width, pos.top + pad.top + height});
    x += width + pad.right;
  }
}

}  // namespace ui
