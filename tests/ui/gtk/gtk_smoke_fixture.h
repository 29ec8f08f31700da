#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "ui/gtk/gtk_backend.h"
#include "ui/toolkit.h"

namespace ui_test {

// Opens real GTK windows. Run under Xvfb by CTest (PELORA_REQUIRE_DISPLAY=1
// makes a missing display a failure there); elsewhere without a display it skips.
class GtkSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool gtk_ready = [] {
      int argc = 0;
      char** argv = nullptr;
      auto backend = ui::GtkBackend::Create(&argc, &argv);
      if (!backend) return false;
      ui::Toolkit::SetBackend(std::move(backend));
      return true;
    }();
    if (!gtk_ready) {
      if (std::getenv("PELORA_REQUIRE_DISPLAY") != nullptr) FAIL() << "GTK cannot open a display";
      GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(ui::Toolkit::LoadEmbeddedSkin());
  }
};

}  // namespace ui_test
