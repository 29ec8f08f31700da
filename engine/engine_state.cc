/*
 * Turns raw status and state numbers into fixed names for log lines. The names are string
 * literals, so callers may keep the pointers and must not free them.
 */
#include "engine/engine_state.h"

#include "engine/slice.h"

namespace quern {

const char* SliceStatusName(int32_t status) {
  switch (status) {
    case IDLE:
      return "IDLE";
    case SELECTED:
      return "SELECTED";
    case DOWNLOADING:
      return "DOWNLOADING";
    case DOWNLOAD_FAILED:
      return "DOWNLOAD_FAILED";
    case START_FAILED:
      return "START_FAILED";
    case DOWNLOADED:
      return "DOWNLOADED";
    // The parameter is a plain integer, so values outside the enum can arrive here.
    default:
      return "?";
  }
}

const char* EngineStateName(int32_t state) {
  switch (state) {
    case ENGINE_IDLE:
      return "IDLE";
    case ENGINE_DOWNLOADING:
      return "DOWNLOADING";
    case ENGINE_PAUSED:
      return "PAUSED";
    default:
      return "?";
  }
}

}  // namespace quern
