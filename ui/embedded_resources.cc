#include "ui/embedded_resources.h"

namespace ui {
namespace {

// Constant-initialised, so the generated source may set it from its own
// static initialiser; set before main and only read after.
constinit EmbeddedResourceLookup g_lookup = nullptr;

}  // namespace

void SetEmbeddedResources(EmbeddedResourceLookup lookup) {
  g_lookup = lookup;
}

std::string_view FindEmbeddedResource(int id) {
  return g_lookup != nullptr ? g_lookup(id) : std::string_view{};
}

}  // namespace ui
