#pragma once

#include <cstdint>

namespace quern {

// What Quern::GetState reports; the facade hands out the plain integers.
enum EngineState : int32_t {
  ENGINE_IDLE = 0,
  ENGINE_DOWNLOADING = 1,
  ENGINE_PAUSED = 2,
};

// The name of a SliceStatus value, for log lines ("IDLE", ...; "?" for others).
const char* SliceStatusName(int32_t status);
// The name of an EngineState value ("IDLE", "DOWNLOADING", "PAUSED"; "?").
const char* EngineStateName(int32_t state);

}  // namespace quern
