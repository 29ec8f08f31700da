#include "platform/private_runtime_folder.h"

namespace platform {

// A Windows session has no runtime folder that an elevated copy would share
// with the user's: there is nothing to make, and the path stays empty.

PrivateRuntimeFolder::~PrivateRuntimeFolder() = default;

bool PrivateRuntimeFolder::Create(int* error, const std::string&) {
  if (error != nullptr) *error = 0;
  path_.clear();
  return true;
}

void PrivateRuntimeFolder::Remove() {
  path_.clear();
}

}  // namespace platform
