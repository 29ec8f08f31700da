#include <cstdio>

#include "tests/support/test_pki_files.h"

namespace test_support {

// The build made the set on the host (make-test-pki.sh needs a POSIX shell and
// the openssl tool): here it only has to be there.
bool EnsureTestPkiFiles(const std::string& dir) {
  if (TestPkiComplete(dir)) return true;
  std::fprintf(stderr, "test PKI: %s is incomplete; the build's test_pki step makes it\n",
               dir.c_str());
  return false;
}

}  // namespace test_support
