/*
 * The Windows answer is a constant yes, so nothing is probed and no call order matters.
 */
#include "platform/certificate_store.h"

namespace platform {

bool NeedsNativeCertificateStore() {
  return true;
}

}  // namespace platform
