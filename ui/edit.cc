/*
 * Keeps a text field in step with a native input box. Until AttachPeer supplies one, the control
 * holds and draws its own text; afterwards GetText asks the peer, and changes go to both the peer
 * and the base class. Focus runs both ways: OnFocusChanged passes it to the peer, and the peer's
 * handler reports a click to the manager.
 */
#include "ui/edit.h"

#include "ui/attribute_values.h"
#include "ui/paint_manager.h"

namespace ui {

bool CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "nativebkcolor" || name == "nativetextcolor") {
    auto color = ParseColor(value);
    if (!color) return false;
    (name == "nativebkcolor" ? native_bk_color_ : native_text_color_) = *color;
    return true;
  }
  return CLabelUI::SetAttribute(name, value);
}

std::string CEditUI::GetText() const {
  return peer_ ? peer_->GetText() : text_;
}

void CEditUI::SetText(const std::string& text) {
  if (peer_) peer_->SetText(text);
  CLabelUI::SetText(text);
}

void CEditUI::SetVisible(bool visible) {
  CLabelUI::SetVisible(visible);
  if (peer_) peer_->SetVisible(visible);
}

void CEditUI::SetEnabled(bool enabled) {
  CLabelUI::SetEnabled(enabled);
  if (peer_) peer_->SetEnabled(enabled);
}

void CEditUI::SetEffectiveVisible(bool visible) {
  // The field's own flag still counts: a hidden field stays hidden when its containers are shown.
  if (peer_) peer_->SetVisible(visible && visible_);
}

void CEditUI::SetPos(const UiRect& pos) {
  CLabelUI::SetPos(pos);
  if (peer_) peer_->SetRect(pos);
}

void CEditUI::DoPaint(Painter& painter) {
  if (peer_) {
    // The peer draws the field; only the frame around it is ours.
    PaintBorder(painter);
    return;
  }
  // Zero means no native colour was given; GetStyle applies the same rule, so drawn and native
  // fields match.
  PaintBackground(painter, native_bk_color_ != 0 ? native_bk_color_ : bk_color_);
  PaintBorder(painter);
  PaintText(painter, text_, native_text_color_ != 0 ? native_text_color_ : text_color_);
}

void CEditUI::AttachPeer(std::unique_ptr<EditPeer> peer) {
  peer_ = std::move(peer);
  if (!peer_) return;
  // Setters called before this point reached only the fields, so the new peer is given all of that
  // state here.
  peer_->SetText(text_);
  peer_->SetRect(pos_);
  peer_->SetEnabled(enabled_);
  peer_->SetVisible(visible_);
  peer_->SetAccessibleName(GetAccessibleName());
  // A click into the box moves the window's focus here without a round trip.
  peer_->SetFocusHandler([this] {
    // The manager is looked up when the click comes, so the peer may be attached before a manager
    // is set.
    if (manager_ != nullptr) manager_->SetFocus(this, CPaintManagerUI::FocusCause::kNative);
  });
}

void CEditUI::OnFocusChanged(bool focused) {
  if (peer_) peer_->SetFocus(focused);
}

EditStyle CEditUI::GetStyle(const std::string& font_family, int font_size) const {
  EditStyle style;
  style.bk_color = native_bk_color_ != 0 ? native_bk_color_ : bk_color_;
  style.text_color = native_text_color_ != 0 ? native_text_color_ : text_color_;
  style.text_padding = text_padding_;
  style.font_family = font_family;
  style.font_size = font_size;
  return style;
}

}  // namespace ui
