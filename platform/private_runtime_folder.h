#pragma once

#include <string>

namespace platform {

// A runtime folder of this process's own (what XDG_RUNTIME_DIR names for a
// session): made afresh, 0700, owned by the effective user, under /run when
// that may be written, else under TMPDIR or /tmp, named after the process.
// The destructor removes it with everything in it, never following a link;
// a folder left by a process that was killed is removed by the next Create.
// On Windows it is made under the user's temporary folder with an access
// list of the user and SYSTEM only, and its path is a "\\?\" path.
class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder() = default;
  ~PrivateRuntimeFolder();
  PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
  PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

  // Makes the folder (under `base` when given); false (errno value in *error
  // when given) when none could be made.
  bool Create(int* error = nullptr, const std::string& base = {});
  // Removes the folder and its contents now; the path is empty afterwards.
  void Remove();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
