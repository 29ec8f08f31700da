// A skin layout's XML text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/paint_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ui::CPaintManagerUI manager;
  std::string error;
  if (manager.LoadLayoutText(std::string_view(reinterpret_cast<const char*>(data), size), &error)) {
    // A loaded tree must also lay itself out.
    manager.SetClientSize(600, 400);
  }
  return 0;
}
