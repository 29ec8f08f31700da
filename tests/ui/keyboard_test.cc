// The keyboard path of a skin window through the headless backend: Tab and
// Shift+Tab through the shown controls, Space on the focused button, Enter
// and Escape left alone, and the focus ring.
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/ui_test_window.h"
#include "ui/headless/headless_native_window.h"

namespace {

using ui_test::HeadlessUiTest;
using ui_test::SkinWindow;

// Whether any pixel of the band just outside the control's box has the ring's colour.
bool RingAround(const SkinWindow& window, const ui::UiRect& box) {
  cairo_surface_t* surface = ui::HeadlessBackend::NativeOf(window)->Render(1);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  bool found = false;
  for (int y = box.top - 3; y < box.bottom + 3 && !found; ++y) {
    for (int x = box.left - 3; x < box.right + 3 && !found; ++x) {
      if (box.Contains(x, y)) continue;
      std::uint32_t pixel;
      std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
      found = pixel == 0xFF1A5FB4u;
    }
  }
  cairo_surface_destroy(surface);
  return found;
}

class KeyboardTest : public HeadlessUiTest {
 protected:
  // Presses the key and names the focused control afterwards.
  std::string Press(SkinWindow& window, ui::WPARAM key, bool shift = false) {
    ui::HeadlessBackend::PressKey(window, key, shift);
    const ui::CControlUI* focus = window.GetPaintManager().GetFocus();
    return focus != nullptr ? focus->GetName() : "";
  }
};

TEST_F(KeyboardTest, TabWalksTheShownControlsSpacePressesAndTheRingFollowsTheKeyboard) {
  SkinWindow window("main.xml");
  Open(window);
  window.notifications.clear();
  ui::CPaintManagerUI& pm = window.GetPaintManager();
  EXPECT_EQ(pm.GetFocus(), nullptr);

  // Tab order is layout order over what can take the focus, wrapping around;
  // Shift+Tab walks it backwards.
  const std::vector<std::string> folder_view{"btnMin", "btnClose", "edtPath", "btnBrowser",
                                             "btnInstall"};
  for (size_t i = 0; i <= folder_view.size(); ++i) {
    EXPECT_EQ(Press(window, ui::VK_TAB), folder_view[i % folder_view.size()]) << i;
  }
  EXPECT_EQ(Press(window, ui::VK_TAB, true), "btnInstall");
  EXPECT_EQ(Press(window, ui::VK_TAB, true), "btnBrowser");
  EXPECT_TRUE(window.notifications.empty());

  // Space presses the focused button; in the edit box it is text, not a key of the window.
  EXPECT_TRUE(ui::HeadlessBackend::PressKey(window, ui::VK_SPACE));
  EXPECT_EQ(window.notifications, std::vector<std::string>{"click:btnBrowser"});
  EXPECT_EQ(Press(window, ui::VK_TAB, true), "edtPath");
  EXPECT_FALSE(ui::HeadlessBackend::PressKey(window, ui::VK_SPACE));
  // Enter and Escape stay the window's own business: neither is consumed nor clicks.
  EXPECT_EQ(Press(window, ui::VK_TAB), "btnBrowser");
  EXPECT_FALSE(ui::HeadlessBackend::PressKey(window, ui::VK_RETURN));
  EXPECT_FALSE(ui::HeadlessBackend::PressKey(window, ui::VK_ESCAPE));
  EXPECT_EQ(window.notifications.size(), 1u);

  // The ring is drawn around the control the keyboard reached; a click moves
  // the focus without it.
  ui::CControlUI* install = window.FindControl("btnInstall");
  EXPECT_EQ(Press(window, ui::VK_TAB), "btnInstall");
  EXPECT_TRUE(RingAround(window, install->GetPos()));
  ASSERT_TRUE(ui::HeadlessBackend::ClickControl(window, "btnBrowser"));
  EXPECT_EQ(pm.GetFocus(), window.FindControl("btnBrowser"));
  EXPECT_FALSE(pm.IsFocusVisible());
  EXPECT_FALSE(RingAround(window, window.FindControl("btnBrowser")->GetPos()));
  EXPECT_FALSE(RingAround(window, install->GetPos()));

  // The view switch: the focused button goes with its view, the focus moves
  // on to the next shown control, and Tab skips the hidden view and disabled buttons.
  EXPECT_EQ(Press(window, ui::VK_TAB), "btnInstall");
  window.FindControl("vlFolder")->SetVisible(false);
  window.FindControl("vlProgress")->SetVisible(true);
  window.FindControl("btnClose")->SetEnabled(false);
  pm.UpdateLayoutIfNeeded();
  EXPECT_EQ(pm.GetFocus(), window.FindControl("btnOperate"));
  EXPECT_TRUE(RingAround(window, window.FindControl("btnOperate")->GetPos()));
  EXPECT_EQ(Press(window, ui::VK_TAB), "btnMin");
  EXPECT_EQ(Press(window, ui::VK_TAB), "btnOperate");
  EXPECT_EQ(Press(window, ui::VK_TAB, true), "btnMin");

  // While a modal window of this one runs, its keys do nothing here, and
  // its focus ring is not drawn: the keyboard is the modal window's.
  window.notifications.clear();
  ui::CControlUI* focused = pm.GetFocus();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(RingAround(window, focused->GetPos()));
  window.EnableWindow(false);
  EXPECT_FALSE(RingAround(window, focused->GetPos()));
  EXPECT_EQ(Press(window, ui::VK_TAB), focused->GetName());
  ui::HeadlessBackend::PressKey(window, ui::VK_SPACE);
  EXPECT_TRUE(window.notifications.empty());
  // Back with its input, the ring shows where the focus stayed.
  window.EnableWindow(true);
  EXPECT_TRUE(RingAround(window, focused->GetPos()));
}

}  // namespace
