/*
 * Owns one window's control tree with its fonts, images and focus, and stands between the native
 * window's events and the controls. Changes only mark the layout as outdated; the next paint,
 * press, move or focus step runs it through UpdateLayoutIfNeeded, which also places the native
 * edit boxes and repairs the focus. Mouse input is hit-tested against the tree and drives the hot
 * and pressed controls, while keys go to the focused one. Controls report back through SendNotify.
 * The raw control pointers are valid only as long as the tree, so Clear resets them together.
 */
#include "ui/paint_manager.h"

#include <algorithm>

#include "ui/container.h"
#include "ui/dialog_builder.h"
#include "ui/edit.h"
#include "ui/painter.h"

namespace ui {
namespace {

// One archive serves every manager in the process, so opening another zip affects them all.
SkinArchive& Skin() {
  static SkinArchive skin;
  return skin;
}

std::string ScaledName(std::string_view name, int scale) {
  const std::string plain = SkinArchive::NormalizeName(name);
  const size_t dot = plain.rfind('.');
  const std::string suffix = "@" + std::to_string(scale * 100);
  if (dot == std::string::npos || plain.find('/', dot) != std::string::npos) return plain + suffix;
  return plain.substr(0, dot) + suffix + plain.substr(dot);
}

// Effective visibility walks down the tree: an edit's native peer must hide
// when any container above it is hidden.
void SyncPeers(CControlUI& control, bool parent_visible) {
  const bool visible = parent_visible && control.IsVisible();
  // The edit is told about its ancestors only; its own visibility is not part of the value passed.
  if (auto* edit = dynamic_cast<CEditUI*>(&control)) edit->SetEffectiveVisible(parent_visible);
  if (auto* container = dynamic_cast<CContainerUI*>(&control)) {
    for (int i = 0; i < container->GetCount(); ++i) SyncPeers(*container->GetItemAt(i), visible);
  }
}

// A hidden control ends the walk, so its whole subtree is left out. Parents come before their
// children, and this order is also the Tab order.
void CollectShown(CControlUI& control, std::vector<CControlUI*>* shown) {
  if (!control.IsVisible()) return;
  shown->push_back(&control);
  if (auto* container = dynamic_cast<CContainerUI*>(&control)) {
    for (int i = 0; i < container->GetCount(); ++i) CollectShown(*container->GetItemAt(i), shown);
  }
}

void CollectAll(CControlUI& control, std::vector<CControlUI*>* all) {
  control.ForEach([all](CControlUI& item) { all->push_back(&item); });
}

// Drawn around the focused control, outside its box, in a colour that stands
// out on the light backgrounds of the skins.
constexpr std::uint32_t kFocusRingColor = 0xFF1A5FB4u;
constexpr int kFocusRingGap = 3;
constexpr int kFocusRingWidth = 2;

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;
CPaintManagerUI::~CPaintManagerUI() = default;

bool CPaintManagerUI::SetResourceZip(std::string_view zip_bytes) {
  return Skin().Open(zip_bytes);
}

const SkinArchive& CPaintManagerUI::GetResourceZip() {
  return Skin();
}

void CPaintManagerUI::Clear() {
  // These point into the tree, so they are reset before it is freed. Notifiers, scale and client
  // size survive a Clear.
  hot_ = nullptr;
  pressed_ = nullptr;
  focus_ = nullptr;
  focus_visible_ = false;
  root_.reset();
  ++layout_generation_;
  attributes_ = WindowAttributes{};
  fonts_.clear();
  default_font_ = -1;
  images_.clear();
  need_update_ = true;
}

bool CPaintManagerUI::LoadLayout(std::string_view file_name, std::string* error) {
  auto text = Skin().Read(file_name);
  if (!text) {
    // A missing file also drops the layout shown before, so a failed load always leaves the
    // manager empty.
    Clear();
    if (error != nullptr) *error = "layout not found in the skin: " + std::string(file_name);
    return false;
  }
  return LoadLayoutText(*text, error);
}

bool CPaintManagerUI::LoadLayoutText(std::string_view xml, std::string* error) {
  // The builder receives this manager, so clearing must come before it runs. After a failure a
  // second Clear drops whatever the builder had already set here.
  Clear();
  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root = builder.Create(xml, *this);
  if (!root) {
    Clear();
    if (error != nullptr) *error = builder.GetError();
    return false;
  }
  root_ = std::move(root);
  root_->SetManager(this);
  need_update_ = true;
  return true;
}

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
  // An empty name finds nothing, even when a layout is loaded.
  return root_ && !name.empty() ? root_->FindControlByName(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControlAt(double x, double y) const {
  return root_ ? root_->FindControlAt(x, y) : nullptr;
}

void CPaintManagerUI::AddFont(int id, FontSpec spec, bool is_default) {
  fonts_[id] = std::move(spec);
  // The first font added serves as default until one marked as default replaces it.
  if (is_default || default_font_ < 0) default_font_ = id;
}

const FontSpec& CPaintManagerUI::GetFontSpec(int id) const {
  auto it = fonts_.find(id);
  // An unknown id falls back to the default font, and with no fonts loaded to the built-in
  // fallback, so a reference is always available.
  if (it == fonts_.end()) it = fonts_.find(default_font_);
  return it != fonts_.end() ? it->second : fallback_font_;
}

void CPaintManagerUI::SetScale(int scale) {
  scale = std::max(1, scale);
  if (scale == scale_) return;
  scale_ = scale;
  // Cached images may come from the variant for the old scale. This frees them, so pointers from
  // GetImage must not be kept across a scale change.
  images_.clear();
  // Laid out again, so native peers placed in device pixels move with the scale.
  NeedUpdate();
}

// Tries the cache, then the variant for the scale, then the plain file. The result stays owned by
// the cache and is null when the image is missing or cannot be decoded.
const SkinImage* CPaintManagerUI::GetImage(std::string_view name) {
  auto cached = images_.find(name);
  if (cached != images_.end()) return cached->second.get();

  std::optional<std::string> bytes;
  if (scale_ > 1) bytes = Skin().Read(ScaledName(name, scale_));
  if (!bytes) bytes = Skin().Read(name);
  std::unique_ptr<SkinImage> image;
  if (bytes) image = DecodeSkinImage(*bytes);
  // A missing image is remembered too, so it is not looked up on every paint.
  const SkinImage* result = image.get();
  images_.emplace(std::string(name), std::move(image));
  return result;
}

void CPaintManagerUI::SetClientSize(int width, int height) {
  // An unchanged size must not trigger a new layout and repaint.
  if (client_size_ == UiSize{width, height}) return;
  client_size_ = {width, height};
  NeedUpdate();
}

void CPaintManagerUI::NeedUpdate() {
  need_update_ = true;
  Invalidate();
}

void CPaintManagerUI::SetFocusRingShown(bool shown) {
  if (focus_ring_shown_ == shown) return;
  focus_ring_shown_ = shown;
  Invalidate();
}

void CPaintManagerUI::Invalidate() {
  if (on_invalidate_) on_invalidate_();
}

void CPaintManagerUI::UpdateLayoutIfNeeded() {
  if (!need_update_ || !root_) return;
  // Cleared before the layout runs, so a NeedUpdate raised by a control during SetPos is kept for
  // the next pass.
  need_update_ = false;
  root_->SetPos(UiRect{0, 0, client_size_.cx, client_size_.cy});
  // Edit boxes are synchronized after the positions are set, and the focus is checked last, once
  // visibility is settled.
  SyncEditPeers();
  ValidateFocus();
}

void CPaintManagerUI::SyncEditPeers() {
  if (root_) SyncPeers(*root_, true);
}

void CPaintManagerUI::Paint(Canvas& canvas) {
  UpdateLayoutIfNeeded();
  if (!root_ || !root_->IsVisible()) return;
  Painter painter(canvas, *this);
  root_->DoPaint(painter);
  // Drawn after the tree so that no control covers the ring.
  if (focus_visible_ && focus_ring_shown_ && focus_ != nullptr && IsShown(focus_)) {
    const UiRect& pos = focus_->GetPos();
    // A box from 10 to 50 gets a ring from 7 to 53.
    const UiRect ring{pos.left - kFocusRingGap, pos.top - kFocusRingGap, pos.right + kFocusRingGap,
                      pos.bottom + kFocusRingGap};
    UiSize round = focus_->GetBorderRound();
    if (round.cx > 0 && round.cy > 0) {
      // The corner grows by the gap on both sides, like the box: 8 by 8 becomes 14 by 14. Square
      // corners stay square.
      round = {round.cx + 2 * kFocusRingGap, round.cy + 2 * kFocusRingGap};
    }
    painter.StrokeRect(ring, kFocusRingColor, kFocusRingWidth, round);
  }
}

std::vector<CControlUI*> CPaintManagerUI::GetShownControls() const {
  std::vector<CControlUI*> shown;
  if (root_) CollectShown(*root_, &shown);
  return shown;
}

bool CPaintManagerUI::IsShown(const CControlUI* control) const {
  const std::vector<CControlUI*> shown = GetShownControls();
  // Compares addresses only, so a pointer that is not in the tree gives false without being
  // dereferenced.
  return control != nullptr && std::find(shown.begin(), shown.end(), control) != shown.end();
}

bool CPaintManagerUI::SetFocus(CControlUI* control, FocusCause cause) {
  // A refused control leaves the current focus as it was, while null is accepted and clears the
  // focus.
  if (control != nullptr && (!control->IsFocusable() || !IsShown(control))) return false;
  // Keyboard focus shows the ring and mouse focus hides it; a cause that is neither keeps the
  // present state.
  if (cause == FocusCause::kKeyboard) focus_visible_ = true;
  if (cause == FocusCause::kMouse) focus_visible_ = false;
  CControlUI* old = focus_;
  // Set before the callbacks, so code they run already sees the new focus.
  focus_ = control;
  // Each side's native box follows: the one losing the focus gives it up first.
  if (old != control && old != nullptr) old->OnFocusChanged(false);
  if (old != control && control != nullptr) control->OnFocusChanged(true);
  Invalidate();
  return true;
}

void CPaintManagerUI::MoveFocus(bool forward) {
  UpdateLayoutIfNeeded();
  std::vector<CControlUI*> chain = GetShownControls();
  chain.erase(std::remove_if(chain.begin(), chain.end(),
                             [](CControlUI* control) { return !control->IsFocusable(); }),
              chain.end());
  if (chain.empty()) return;
  const auto at = std::find(chain.begin(), chain.end(), focus_);
  size_t next = 0;
  if (at == chain.end()) {
    // Without a current position, forward starts at the first control and backward at the last.
    next = forward ? 0 : chain.size() - 1;
  } else {
    const size_t index = static_cast<size_t>(at - chain.begin());
    // With 4 controls, forward from 3 gives 0 and backward from 0 gives (0 + 3) % 4 = 3. Adding
    // the size first keeps the unsigned index from going below zero.
    next = forward ? (index + 1) % chain.size() : (index + chain.size() - 1) % chain.size();
  }
  SetFocus(chain[next], FocusCause::kKeyboard);
}

// Moves the focus on when its control has become hidden or unfocusable. The ring state is left
// alone, since the user did not move the focus.
void CPaintManagerUI::ValidateFocus() {
  if (focus_ == nullptr || (focus_->IsFocusable() && IsShown(focus_))) return;
  // The next focusable control after it in layout order (wrapping), as Tab would find.
  std::vector<CControlUI*> all;
  if (root_) CollectAll(*root_, &all);
  const std::vector<CControlUI*> shown = GetShownControls();
  const auto at = std::find(all.begin(), all.end(), focus_);
  const size_t start = at == all.end() ? 0 : static_cast<size_t>(at - all.begin());
  CControlUI* next = nullptr;
  // With 5 controls and the focus at 3, the order is 4, 0, 1, 2, 3. The last step meets the old
  // control again, which fails the test, so next stays null when nothing fits.
  for (size_t step = 1; step <= all.size() && next == nullptr; ++step) {
    CControlUI* candidate = all[(start + step) % all.size()];
    if (candidate->IsFocusable() &&
        std::find(shown.begin(), shown.end(), candidate) != shown.end()) {
      next = candidate;
    }
  }
  CControlUI* old = focus_;
  focus_ = next;
  old->OnFocusChanged(false);
  if (next != nullptr) next->OnFocusChanged(true);
  Invalidate();
}

bool CPaintManagerUI::KeyDown(WPARAM virtual_key, bool shift) {
  if (!root_) return false;
  if (virtual_key == VK_TAB) {
    MoveFocus(!shift);
    // Tab counts as consumed even when there is nothing to focus.
    return true;
  }
  if (virtual_key == VK_SPACE) {
    // Runs the pending layout first, so the key cannot activate a control that has since been
    // hidden.
    UpdateLayoutIfNeeded();
    // A focused edit box takes the space as text; Activate may end the window.
    return focus_ != nullptr && focus_->Activate();
  }
  return false;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  // Adding the same notifier twice still delivers each message once. The list does not own its
  // entries, so they must be removed before they are destroyed.
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end()) {
    notifiers_.push_back(notifier);
  }
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void CPaintManagerUI::SendNotify(CControlUI* sender, std::string_view type, WPARAM wparam,
                                 LPARAM lparam) {
  TNotifyUI msg{std::string(type), sender, wparam, lparam};
  // A handler may remove notifiers (or run a nested loop that does).
  const std::vector<INotifyUI*> targets = notifiers_;
  for (INotifyUI* target : targets) {
    // A notifier removed by an earlier handler is skipped, and one added meanwhile waits for the
    // next message.
    if (std::find(notifiers_.begin(), notifiers_.end(), target) != notifiers_.end()) {
      target->Notify(msg);
    }
  }
}

void CPaintManagerUI::SetHot(CControlUI* control) {
  if (control == hot_) return;
  if (hot_ != nullptr) hot_->OnMouseLeave();
  hot_ = control;
  if (hot_ != nullptr) hot_->OnMouseEnter();
}

void CPaintManagerUI::MouseMove(double x, double y) {
  UpdateLayoutIfNeeded();
  CControlUI* target = FindControlAt(x, y);
  if (target != nullptr && !target->IsMouseTarget()) target = nullptr;
  // While a button is held, only that button can be hot.
  if (pressed_ != nullptr && target != pressed_) target = nullptr;
  SetHot(target);
}

void CPaintManagerUI::MouseLeave() {
  // Leaves pressed_ alone, so a button still held can become hot again when the pointer returns.
  SetHot(nullptr);
}

bool CPaintManagerUI::MouseDown(double x, double y) {
  UpdateLayoutIfNeeded();
  CControlUI* target = FindControlAt(x, y);
  // False means no control took the press, which also covers a disabled one.
  if (target == nullptr || !target->IsMouseTarget() || !target->IsEnabled()) return false;
  // A press may arrive without a move before it, so the hot control is brought up to date here.
  SetHot(target);
  pressed_ = target;
  if (target->IsFocusable()) SetFocus(target, FocusCause::kMouse);
  target->OnMouseDown();
  return true;
}

void CPaintManagerUI::MouseUp(double x, double y) {
  CControlUI* pressed = pressed_;
  // Cleared before the click is reported, so a nested loop started by the handler does not begin
  // with a button held.
  pressed_ = nullptr;
  if (pressed == nullptr) return;
  // A release outside the control still reaches it, but with false, so it can tell the two cases
  // apart.
  const bool inside = pressed->IsVisible() && pressed->GetPos().Contains(x, y);
  // The click handler may run a modal loop; nothing of this object is used after it.
  pressed->OnMouseUp(inside);
}

bool CPaintManagerUI::WantsHandCursorAt(double x, double y) const {
  // Being const, this runs no layout and answers from the positions last set.
  CControlUI* target = FindControlAt(x, y);
  return target != nullptr && target->IsMouseTarget() && target->WantsHandCursor();
}

}  // namespace ui
