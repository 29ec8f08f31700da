/*
 * Turns layout XML into a tree of controls. Create parses the text, has ReadWindow store the
 * window attributes and fonts in the manager, then has ReadControl build the single root and, by
 * recursion, everything below it. The first problem ends the work: the step that finds it writes
 * error_ and returns null or false, and its callers pass the failure up without changing the
 * message. Controls built up to then are freed by their unique_ptr.
 */
#include "ui/dialog_builder.h"

#include <cstring>
#include <pugixml.hpp>

#include "common/translation.h"
#include "ui/attribute_values.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/horizontal_layout.h"
#include "ui/label.h"
#include "ui/paint_manager.h"
#include "ui/progress.h"
#include "ui/vertical_layout.h"

namespace ui {
namespace {

// Tags must match exactly, case included. Null stands for an unknown tag, which ReadControl
// reports as an error, so a new control type needs a line here before layouts can use it.
std::unique_ptr<CControlUI> MakeControl(std::string_view tag) {
  if (tag == "Control") return std::make_unique<CControlUI>();
  if (tag == "Label") return std::make_unique<CLabelUI>();
  if (tag == "Button") return std::make_unique<CButtonUI>();
  if (tag == "Edit") return std::make_unique<CEditUI>();
  if (tag == "Progress") return std::make_unique<CProgressUI>();
  if (tag == "Container") return std::make_unique<CContainerUI>();
  if (tag == "VerticalLayout") return std::make_unique<CVerticalLayoutUI>();
  if (tag == "HorizontalLayout") return std::make_unique<CHorizontalLayoutUI>();
  return nullptr;
}

}  // namespace

std::unique_ptr<CControlUI> CDialogBuilder::Create(std::string_view xml, CPaintManagerUI& manager) {
  // Drops the message of an earlier call, so GetError is empty after a success.
  error_.clear();
  pugi::xml_document doc;
  // The length is passed along, so the view need not end in a null character.
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    error_ = std::string("malformed XML at offset ") + std::to_string(parsed.offset) + ": " +
             parsed.description();
    return nullptr;
  }
  pugi::xml_node window = doc.child("Window");
  if (!window) {
    error_ = "the layout has no <Window> element";
    return nullptr;
  }
  if (!ReadWindow(window, manager)) return nullptr;

  std::unique_ptr<CControlUI> root;
  for (pugi::xml_node child : window.children()) {
    // Comments and other nodes that are not elements are skipped, and fonts were already read by
    // ReadWindow.
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Font") == 0) continue;
    // Tested before the second control is read, so this error is reported even if that control is
    // broken as well.
    if (root) {
      error_ = "the window has more than one root control";
      return nullptr;
    }
    root = ReadControl(child);
    if (!root) return nullptr;
  }
  if (!root) error_ = "the window has no root control";
  return root;
}

bool CDialogBuilder::ReadWindow(const pugi::xml_node& window, CPaintManagerUI& manager) {
  WindowAttributes& attrs = manager.Attributes();
  for (pugi::xml_attribute attr : window.attributes()) {
    const std::string_view name = attr.name();
    const std::string_view value = attr.value();
    bool ok = true;
    if (name == "size" || name == "mininfo" || name == "maxinfo" || name == "roundcorner") {
      auto size = ParseSize(value);
      ok = size.has_value();
      if (ok) {
        (name == "size"      ? attrs.size
         : name == "mininfo" ? attrs.min_size
         : name == "maxinfo" ? attrs.max_size
                             : attrs.round_corner) = *size;
      }
    } else if (name == "caption") {
      auto rect = ParseRect(value);
      ok = rect.has_value();
      if (ok) attrs.caption = *rect;
    } else if (name == "showshadow" || name == "layered") {
      auto flag = ParseBool(value);
      ok = flag.has_value();
      if (ok) (name == "layered" ? attrs.layered : attrs.show_shadow) = *flag;
    } else if (name == "dpiaware") {
      // The value is only checked, not stored in the attributes.
      ok = value == "system" || value == "none";
    } else {
      ok = false;
    }
    // One exit for unknown names and malformed values alike; the message quotes both name and
    // value.
    if (!ok) {
      error_ = "bad window attribute " + std::string(name) + "=\"" + std::string(value) + "\"";
      return false;
    }
  }
  // Tested after the loop because attributes may come in any order. Both sides must be positive,
  // so a width of 400 with a height of 0 is refused.
  if (attrs.size.cx <= 0 || attrs.size.cy <= 0) {
    error_ = "the window has no size";
    return false;
  }
  for (pugi::xml_node font : window.children("Font")) {
    FontSpec spec;
    spec.family = font.attribute("name").as_string("微软雅黑");
    // A missing size gives 12, while text that is not a number reads as 0 and is refused by the
    // check below.
    spec.size = font.attribute("size").as_int(12);
    spec.bold = font.attribute("bold").as_bool(false);
    pugi::xml_attribute id = font.attribute("id");
    // The id has no default, because controls pick their font by this number.
    if (!id || spec.size <= 0) {
      error_ = "a <Font> needs an id and a positive size";
      return false;
    }
    manager.AddFont(id.as_int(), spec, font.attribute("default").as_bool(false));
  }
  return true;
}

std::unique_ptr<CControlUI> CDialogBuilder::ReadControl(const pugi::xml_node& node) {
  std::unique_ptr<CControlUI> control = MakeControl(node.name());
  if (!control) {
    error_ = std::string("unknown element <") + node.name() + ">";
    return nullptr;
  }
  for (pugi::xml_attribute attr : node.attributes()) {
    // A layout's texts (shown, or read out by a screen reader) are catalog
    // texts like the code's: in the user's language.
    const bool is_text =
        std::strcmp(attr.name(), "text") == 0 || std::strcmp(attr.name(), "accessiblename") == 0;
    // Only the two text attributes are translated; names, colours and sizes must reach the control
    // as written. The error below quotes the value from the layout, not its translation, so it can
    // be searched for there.
    if (!control->SetAttribute(attr.name(), is_text ? Translate(attr.value()) : attr.value())) {
      error_ = std::string("bad attribute ") + attr.name() + "=\"" + attr.value() + "\" on <" +
               node.name() + ">";
      return nullptr;
    }
  }
  // Null for a control that is not a container; a child element inside it is then an error rather
  // than being dropped.
  auto* container = dynamic_cast<CContainerUI*>(control.get());
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (container == nullptr) {
      error_ = std::string("<") + node.name() + "> cannot hold <" + child.name() + ">";
      return nullptr;
    }
    // Depth first: the child already holds its own children when it is added. No manager is set
    // during the build; a container passes its manager down when SetManager is called on it.
    std::unique_ptr<CControlUI> item = ReadControl(child);
    if (!item) return nullptr;
    container->Add(std::move(item));
  }
  return control;
}

}  // namespace ui
