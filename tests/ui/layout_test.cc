/*
 * Checks where the two skin layouts place their controls, and which attributes, fonts, texts and
 * images come with them, on the headless backend. The placement tests open a SkinWindow, switch
 * views through visibility and compare boxes with ExpectRects, which brings the layout up to date
 * first. The image tests open no window: a bare paint manager looks entries up in the skin that
 * the fixture loaded.
 */
#include <cairo.h>

#include <string>

#include "tests/ui/ui_test_window.h"
#include "ui/paint_manager.h"
#include "ui/progress.h"

namespace {

using ui::UiRect;
using ui_test::HeadlessUiTest;
using ui_test::SkinWindow;

// The rectangle holds edges (left, top, right, bottom), not a width and height: btnMin at 586, 24,
// 606, 44 is 20 by 20.
struct ExpectedRect {
  const char* name;
  UiRect rect;
};

void ExpectRects(SkinWindow& window, std::initializer_list<ExpectedRect> table) {
  window.GetPaintManager().UpdateLayoutIfNeeded();
  for (const ExpectedRect& row : table) {
    ui::CControlUI* control = window.FindControl(row.name);
    // A fatal failure returns from this helper only, so a missing control skips the remaining rows
    // while the calling test carries on.
    ASSERT_NE(control, nullptr) << row.name;
    EXPECT_EQ(control->GetPos(), row.rect)
        << row.name << " is at " << control->GetPos().left << "," << control->GetPos().top << ","
        << control->GetPos().right << "," << control->GetPos().bottom;
  }
}

TEST_F(HeadlessUiTest, MainLayoutPlacesTheFolderView) {
  SkinWindow window("main.xml");
  Open(window);
  // Create asked for 600 by 400, but the skin's minimum and maximum are both 650 by 207, which
  // leaves one possible size.
  EXPECT_EQ(window.GetNativeWindow()->GetSize(), (ui::UiSize{650, 207}));
  // btnInstall ends at 167, two pixels below the bottom of vlFolder at 165; the expected boxes are
  // not cut to the view.
  ExpectRects(window, {{"btnMin", {586, 24, 606, 44}},
                       {"btnClose", {618, 24, 638, 44}},
                       {"vlFolder", {217, 72, 638, 165}},
                       {"edtPath", {219, 74, 589, 105}},
                       {"btnBrowser", {593, 79, 615, 99}},
                       {"btnInstall", {505, 124, 636, 167}}});
  EXPECT_TRUE(window.FindControl("vlFolder")->IsVisible());
  EXPECT_FALSE(window.FindControl("vlProgress")->IsVisible());
}

// Both views have their top left corner at 217, 72, so the hidden one must give up its space for
// the other to land there.
TEST_F(HeadlessUiTest, MainLayoutPlacesTheProgressViewInTheFoldersPlace) {
  SkinWindow window("main.xml");
  Open(window);
  window.FindControl("vlFolder")->SetVisible(false);
  window.FindControl("vlProgress")->SetVisible(true);
  ExpectRects(window, {{"vlProgress", {217, 72, 638, 149}},
                       {"progress", {217, 79, 621, 99}},
                       {"lblProgressValue", {217, 116, 377, 139}},
                       {"btnOperate", {505, 108, 636, 151}},
                       {"btnClose", {618, 24, 638, 44}}});
}

TEST_F(HeadlessUiTest, WarningLayoutCentresItsButtons) {
  SkinWindow window("warn.xml");
  Open(window);
  EXPECT_EQ(window.GetNativeWindow()->GetSize(), (ui::UiSize{480, 180}));
  // The row of buttons is symmetric: 115 pixels are free on the left and 480 - 365 = 115 on the
  // right, with 50 between the buttons.
  ExpectRects(window, {{"hrlTitle", {0, 0, 480, 23}},
                       {"btnClose", {450, 3, 470, 23}},
                       {"lblMsg", {0, 58, 480, 83}},
                       {"btnOK", {115, 132, 215, 164}},
                       {"btnCancel", {265, 132, 365, 164}}});
  // Without the cancel button OK moves to the middle.
  window.FindControl("btnCancel")->SetVisible(false);
  // The new left edge is (480 - 100) / 2 = 190: neither the hidden button's width nor the gap
  // beside it counts any more.
  ExpectRects(window, {{"btnOK", {190, 132, 290, 164}}});
}

TEST_F(HeadlessUiTest, LayoutsCarryTheirWindowAttributesFontsAndTexts) {
  SkinWindow main_window("main.xml");
  Open(main_window);
  const ui::WindowAttributes& attrs = main_window.GetPaintManager().Attributes();
  EXPECT_EQ(attrs.min_size, (ui::UiSize{650, 207}));
  EXPECT_EQ(attrs.max_size, (ui::UiSize{650, 207}));
  EXPECT_EQ(attrs.round_corner, (ui::UiSize{5, 5}));
  EXPECT_EQ(attrs.caption, (UiRect{0, 0, 0, 207}));
  EXPECT_TRUE(attrs.layered);
  EXPECT_FALSE(attrs.show_shadow);
  const ui::CPaintManagerUI& pm = main_window.GetPaintManager();
  // The first pair is spelled out because it fixes the element type that the other braces are
  // converted to.
  for (auto [id, size] : {std::pair{0, 12}, {1, 14}, {2, 16}, {3, 18}}) {
    EXPECT_EQ(pm.GetFontSpec(id).size, size) << id;
    EXPECT_EQ(pm.GetFontSpec(id).family, "微软雅黑");
  }
  EXPECT_EQ(pm.GetFontSpec(-1).size, 12);  // font 0 is the default
  EXPECT_EQ(main_window.FindControl("btnInstall")->GetText(), "开始安装");
  EXPECT_EQ(main_window.FindControl("btnInstall")->GetBkColor(), 0xFF22AC38u);
  EXPECT_EQ(main_window.FindControl("btnOperate")->GetText(), "暂停下载");
  EXPECT_EQ(main_window.FindControl("btnOperate")->GetBkColor(), 0xFFFDA550u);
  EXPECT_EQ(main_window.FindControl("lblProgressValue")->GetText(), "");
  auto* progress = main_window.FindControl<ui::CProgressUI>("progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetValue(), 0);
  EXPECT_EQ(progress->GetMaxValue(), 100);

  SkinWindow warn("warn.xml");
  Open(warn);
  EXPECT_FALSE(warn.GetPaintManager().Attributes().layered);
  EXPECT_EQ(warn.GetPaintManager().GetFontSpec(1).size, 14);
  EXPECT_EQ(warn.FindControl("btnOK")->GetText(), "确定");
  EXPECT_EQ(warn.FindControl("btnCancel")->GetText(), "取消");
  EXPECT_EQ(warn.FindControl("lblMsg")->GetTextColor(), 0xFFFF0000u);
  EXPECT_EQ(warn.FindControl("lblMsg")->GetTextAlign(), ui::TextAlign::kCenter);
}

// Each @200 entry is twice as wide and high as its plain one, for example 22 by 20 against 44 by
// 40, so a width alone tells the two apart in the scale test.
TEST_F(HeadlessUiTest, SkinImagesHaveTheirListedSizes) {
  struct Row {
    const char* entry;
    int width;
    int height;
  };
  const Row rows[] = {{"image/bk.png", 1949, 621},  {"image/left.png", 546, 575},
                      {"image/logo.png", 31, 31},   {"image/logo@200.png", 62, 62},
                      {"image/min.png", 20, 20},    {"image/min@200.png", 40, 40},
                      {"image/close.png", 20, 20},  {"image/close@200.png", 40, 40},
                      {"image/folder.png", 22, 20}, {"image/folder@200.png", 44, 40}};
  ui::CPaintManagerUI pm;
  for (const Row& row : rows) {
    const ui::SkinImage* image = pm.GetImage(row.entry);
    ASSERT_NE(image, nullptr) << row.entry;
    EXPECT_EQ(image->width(), row.width) << row.entry;
    EXPECT_EQ(image->height(), row.height) << row.entry;
  }
}

TEST_F(HeadlessUiTest, DoubleScaleTakesThe200Images) {
  ui::CPaintManagerUI pm;
  pm.SetScale(2);
  // Layouts name the plain image with a backslash; the @200 file replaces it.
  EXPECT_EQ(pm.GetImage("image\\logo.png")->width(), 62);
  EXPECT_EQ(pm.GetImage("image\\folder.png")->width(), 44);
  // An image without an @200 variant stays itself.
  EXPECT_EQ(pm.GetImage("image\\left.png")->width(), 546);
  // Going back to scale 1 must give the plain image again; a lookup that kept the scale 2 result
  // under the same name would still answer 62.
  pm.SetScale(1);
  EXPECT_EQ(pm.GetImage("image\\logo.png")->width(), 31);
}

}  // namespace
