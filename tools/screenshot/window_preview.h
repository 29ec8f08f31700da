#pragma once

#include <string>

#include "ui/window_impl_base.h"

// What the screenshot tools share: the main window's layout without its
// controller, switched to the progress view at will, and the boxes of a
// window's controls written beside its picture.

class PreviewWindow : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "PeloraPreview"; }
  std::string GetSkinFile() const override { return "main.xml"; }
  // Creates, centres and shows the window as the installer does, with
  // `folder` in its folder field.
  void Open(const std::string& folder);
};

// The progress view in place of the folder view, at percent.
void ShowProgressView(ui::WindowImplBase& window, int percent);

// Writes the boxes of a window's shown controls, one line each in layout
// order: "<class> <name or -> <left> <top> <right> <bottom> <text>", in
// logical pixels, so that two back ends' renderings of one layout can be
// compared box by box.
bool WriteControlBoxes(ui::WindowImplBase& window, const std::string& path);
