/*
 * Runs the UI toolkit on a headless backend, with no real display. Most tests load main.xml into a
 * SkinWindow, look controls up by name, change them or send mouse input, and then check control
 * state, recorded notifications, error boxes or rendered pixels. The layout loader and the skin
 * archive are also tested directly, without a window. Many positions and colours are literals that
 * follow the skin, so a change to main.xml can require changes here.
 */
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/ui/ui_test_window.h"
#include "ui/edit.h"
#include "ui/embedded_resources.h"
#include "ui/headless/headless_native_window.h"
#include "ui/progress.h"
#include "ui/skin_archive.h"

namespace {

using ui_test::HeadlessUiTest;
using ui_test::SkinWindow;

// Reads one 4-byte pixel, finding the row by the surface's stride because cairo may pad rows
// beyond width * 4. There is no bounds check, so x and y must lie inside the image, in its own
// pixels: at scale 2 the caller doubles them.
std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::uint32_t pixel;
  // Copying the bytes avoids reading them through a cast pointer, which would raise alignment and
  // aliasing questions.
  std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
  return pixel;  // premultiplied ARGB in native order; opaque pixels are plain
}

TEST_F(HeadlessUiTest, ControlsAreFoundByNameAndNullWhenAbsent) {
  SkinWindow window("main.xml");
  Open(window);
  for (const char* name : {"btnMin", "btnClose", "vlFolder", "edtPath", "btnBrowser", "btnInstall",
                           "vlProgress", "progress", "lblProgressValue", "btnOperate"}) {
    EXPECT_NE(window.FindControl(name), nullptr) << name;
  }
  EXPECT_EQ(window.FindControl("lblInfo"), nullptr);
  EXPECT_EQ(window.FindControl(""), nullptr);
  // The typed lookup also checks the control's class and gives null on a mismatch, so a null
  // result can mean either an absent name or the wrong kind.
  EXPECT_NE(window.FindControl<ui::CEditUI>("edtPath"), nullptr);
  EXPECT_EQ(window.FindControl<ui::CProgressUI>("edtPath"), nullptr);  // wrong kind
  EXPECT_EQ(window.FindControl("edtPath")->GetClass(), "Edit");
  EXPECT_EQ(window.FindControl("vlFolder")->GetClass(), "VerticalLayout");
}

TEST_F(HeadlessUiTest, TextVisibilityEnabledAndProgressValueChange) {
  SkinWindow window("main.xml");
  Open(window);
  ui::CControlUI* edit = window.FindControl("edtPath");
  edit->SetText("/opt/Pelora/");
  EXPECT_EQ(edit->GetText(), "/opt/Pelora/");

  ui::CControlUI* operate = window.FindControl("btnOperate");
  operate->SetText("继续下载");
  EXPECT_EQ(operate->GetText(), "继续下载");
  operate->SetEnabled(false);
  EXPECT_FALSE(operate->IsEnabled());

  auto* progress = window.FindControl<ui::CProgressUI>("progress");
  progress->SetValue(100);
  EXPECT_EQ(progress->GetValue(), 100);
  // Values outside 0 to 100 are clamped, not ignored: 250 leaves 100, and -3 then gives 0 instead
  // of keeping the earlier 100.
  progress->SetValue(250);
  EXPECT_EQ(progress->GetValue(), 100);
  progress->SetValue(-3);
  EXPECT_EQ(progress->GetValue(), 0);

  // A hidden panel's controls can be neither hit nor clicked.
  EXPECT_FALSE(ui::HeadlessBackend::ClickControl(window, "btnOperate"));
  // btnInstall's own visible and enabled flags are not touched here; hiding the panel is enough to
  // make the click fail.
  window.FindControl("vlFolder")->SetVisible(false);
  window.FindControl("vlProgress")->SetVisible(true);
  EXPECT_FALSE(ui::HeadlessBackend::ClickControl(window, "btnInstall"));
}

TEST_F(HeadlessUiTest, ClicksNotifyOnlyEnabledVisibleButtonsPressedAndReleasedOverThem) {
  SkinWindow window("main.xml");
  Open(window);
  // Entries have the form "type:control name". Opening the window records one with no control
  // name, and it is cleared so that the later comparisons see clicks alone.
  ASSERT_EQ(window.notifications, std::vector<std::string>{"windowinit:"});
  window.notifications.clear();

  EXPECT_TRUE(ui::HeadlessBackend::ClickControl(window, "btnInstall"));
  EXPECT_EQ(window.notifications, std::vector<std::string>{"click:btnInstall"});

  // Pressed over the button, released elsewhere: no click.
  window.notifications.clear();
  ui::CControlUI* install = window.FindControl("btnInstall");
  ui::CPaintManagerUI& pm = window.GetPaintManager();
  // The button takes the press, so MouseDown returns true, yet the click depends on where the
  // release lands. The offset of 5 puts the press just inside the button's top left corner.
  EXPECT_TRUE(pm.MouseDown(install->GetPos().left + 5, install->GetPos().top + 5));
  pm.MouseUp(10, 10);
  EXPECT_TRUE(window.notifications.empty());

  // With the button disabled, the click is refused and no notification is recorded, so a handler
  // would not run.
  install->SetEnabled(false);
  EXPECT_FALSE(ui::HeadlessBackend::ClickControl(window, "btnInstall"));
  EXPECT_TRUE(window.notifications.empty());
}

TEST_F(HeadlessUiTest, PressesDragTheWindowExceptOverButtonsAndTheEditBox) {
  SkinWindow window("main.xml");
  Open(window);
  ui::HeadlessNativeWindow* native = ui::HeadlessBackend::NativeOf(window);
  // A fatal check, because the pointer is dereferenced for every case below.
  ASSERT_NE(native, nullptr);
  struct Case {
    double x, y;
    bool taken;  // false: the press moves the window
  };
  // Points are in window coordinates and depend on the layout in main.xml; moving a control there
  // means updating its row.
  const Case cases[] = {
      {5, 5, false},      // corner of the background
      {100, 100, false},  // the illustration
      {300, 35, false},   // the title
      {596, 34, true},    // btnMin
      {628, 34, true},    // btnClose
      {400, 90, true},    // edtPath
      {604, 89, true},    // btnBrowser
      {570, 145, true},   // btnInstall
      {400, 145, false},  // spacer left of btnInstall
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native->Click(c.x, c.y), c.taken) << c.x << "," << c.y;
  }
  // Controls that take the mouse show the hand cursor; the rest do not.
  EXPECT_TRUE(window.GetPaintManager().WantsHandCursorAt(570, 145));
  EXPECT_FALSE(window.GetPaintManager().WantsHandCursorAt(300, 35));
}

TEST_F(HeadlessUiTest, MissingOrBrokenLayoutShowsAnErrorAndLeavesTheWindowEmpty) {
  SkinWindow window("nope.xml");
  // Create is called directly because this layout must fail to load. It still returns a nonzero
  // handle, so callers have to use HasLayout to learn whether there is any content.
  EXPECT_NE(window.Create(0, "test", 0, 0, 0, 0, 600, 400), 0u);
  EXPECT_FALSE(window.HasLayout());
  EXPECT_EQ(window.FindControl("btnClose"), nullptr);
  // Stops the test if there is no error box, since the next check indexes the first one.
  ASSERT_EQ(backend_->error_boxes().size(), 1u);
  EXPECT_NE(backend_->error_boxes()[0].find("nope.xml"), std::string::npos);
  // The requested size stays when no layout gives another.
  EXPECT_EQ(window.GetNativeWindow()->GetSize(), (ui::UiSize{600, 400}));
}

TEST(DialogBuilderTest, RejectsBrokenLayouts) {
  // Each row carries one defect, and "what" names it in the failure message. The last two rows fix
  // the rule that a Window holds exactly one root control: both two and none are refused.
  const struct {
    const char* what;
    const char* xml;
  } cases[] = {
      {"malformed XML", "<Window size=\"10,10\"><Label></Window>"},
      {"no window", "<Label/>"},
      {"no size", "<Window><Label/></Window>"},
      {"unknown element", "<Window size=\"10,10\"><Slider/></Window>"},
      {"unknown attribute", "<Window size=\"10,10\"><Label colour=\"#FF000000\"/></Window>"},
      {"bad colour", "<Window size=\"10,10\"><Label bkcolor=\"red\"/></Window>"},
      {"bad padding", "<Window size=\"10,10\"><Label padding=\"1,2,3\"/></Window>"},
      {"child of a leaf", "<Window size=\"10,10\"><Label><Label/></Label></Window>"},
      {"two roots", "<Window size=\"10,10\"><Label/><Label/></Window>"},
      {"no root", "<Window size=\"10,10\"></Window>"},
  };
  for (const auto& c : cases) {
    // A new manager for each row keeps a root or an error text from an earlier row from affecting
    // the checks. After a refusal the error must be filled in and no root may remain.
    ui::CPaintManagerUI pm;
    std::string error;
    EXPECT_FALSE(pm.LoadLayoutText(c.xml, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(pm.GetRoot(), nullptr) << c.what;
  }
  // The counterpart to the refusals: a well-formed layout in the same style loads, and a nested
  // control can be found by name.
  ui::CPaintManagerUI pm;
  std::string error;
  EXPECT_TRUE(pm.LoadLayoutText(
      "<Window size=\"10,10\"><VerticalLayout><Label name=\"a\" text=\"x\"/></VerticalLayout>"
      "</Window>",
      &error))
      << error;
  EXPECT_EQ(pm.FindControl("a")->GetText(), "x");
}

TEST(SkinArchiveTest, ReadsEntriesByEitherSlashAndRefusesGarbage) {
  ui::SkinArchive archive;
  // A failed Open leaves the archive closed, and reading from it then gives an empty optional. The
  // same object can still be opened with valid data afterwards, as the next step does.
  EXPECT_FALSE(archive.Open("definitely not a zip archive"));
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_FALSE(archive.Read("main.xml").has_value());

  ASSERT_TRUE(archive.Open(ui::FindEmbeddedResource(ui::kSkinZipResource)));
  EXPECT_TRUE(archive.Contains("main.xml"));
  EXPECT_TRUE(archive.Contains("warn.xml"));
  EXPECT_TRUE(archive.Contains("image\\bk.png"));
  EXPECT_EQ(archive.Read("image\\close.png"), archive.Read("image/close.png"));
  EXPECT_FALSE(archive.Contains("image/missing.png"));
  // The icon is a resource of its own, a PNG.
  EXPECT_EQ(ui::FindEmbeddedResource(ui::kIconResource).substr(1, 3), "PNG");
}

TEST_F(HeadlessUiTest, RendersTheWindowsThemselves) {
  SkinWindow window("main.xml");
  Open(window);
  ui::HeadlessNativeWindow* native = ui::HeadlessBackend::NativeOf(window);
  // Render's argument is the scale: 1 gives an image 650 pixels wide and 2 gives 1300. The test
  // releases each returned surface itself, the first one before the variable is reused.
  cairo_surface_t* image = native->Render(1);
  EXPECT_EQ(cairo_image_surface_get_width(image), 650);
  EXPECT_EQ(PixelAt(image, 520, 130), 0xFF22AC38u);  // btnInstall's green
  EXPECT_EQ(PixelAt(image, 300, 80), 0xFFFFEAEAu);   // the path field
  EXPECT_EQ(PixelAt(image, 0, 0) >> 24, 0u);         // a transparent rounded corner
  cairo_surface_destroy(image);

  // The two panels are swapped so that the progress bar is drawn where the path field was sampled
  // above.
  window.FindControl("vlFolder")->SetVisible(false);
  window.FindControl("vlProgress")->SetVisible(true);
  window.FindControl<ui::CProgressUI>("progress")->SetValue(50);
  image = native->Render(2);
  EXPECT_EQ(cairo_image_surface_get_width(image), 1300);
  // Layout positions are multiplied by the scale, so 300,89 is read at 600,178. At value 50 the
  // bar's fill ends somewhere between x = 300 and x = 500, which puts one sample on each side.
  EXPECT_EQ(PixelAt(image, 2 * 300, 2 * 89), 0xFFFF3434u);  // filled half of the bar
  EXPECT_EQ(PixelAt(image, 2 * 500, 2 * 89), 0xFFEEEEEEu);  // empty half
  cairo_surface_destroy(image);
}

}  // namespace
