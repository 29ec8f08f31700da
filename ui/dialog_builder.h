#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ui/control.h"

namespace pugi {
class xml_node;
}

namespace ui {

class CPaintManagerUI;

// Reads a layout: a <Window> element with window attributes, <Font> elements
// and one root control; controls are <Control>, <Label>, <Button>, <Edit>,
// <Progress>, <Container>, <VerticalLayout> and <HorizontalLayout> with their
// attributes. Unknown elements or attributes make the layout broken, so a
// typo shows up as an error instead of a silently different window.
class CDialogBuilder {
 public:
  // The root control, with the window attributes and fonts stored in the
  // manager; null when the layout is broken (see GetError).
  std::unique_ptr<CControlUI> Create(std::string_view xml, CPaintManagerUI& manager);
  const std::string& GetError() const { return error_; }

 private:
  bool ReadWindow(const pugi::xml_node& window, CPaintManagerUI& manager);
  std::unique_ptr<CControlUI> ReadControl(const pugi::xml_node& node);

  std::string error_;
};

}  // namespace ui
