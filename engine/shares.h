#pragma once

#include <cstdint>

namespace quern {

// How many slices split the memory cache and the speed limit when one more
// slice starts: every slice the current pass will run (`running` already,
// plus as many `idle` ones as fit under `thread_num`), and never fewer than
// the `started` ones plus this one. Counting only the started ones would
// give the first of several restarts the whole cache and leave the rest
// writing unbuffered.
int SliceShares(int thread_num, int running, int idle, int started);

// One slice's memory cache: `total` / `shares`, no more than what is not
// handed out yet (`total` - `outstanding`), and 0 when that is below
// `minimum`, where a cache would save no writes worth having.
int64_t CacheShare(int64_t total, int shares, int64_t outstanding, int64_t minimum);

// One slice's speed limit: `limit` / `thread_num`, never below 1 byte per
// second (libcurl takes 0 for "no limit"), so all transfers together stay
// under the limit however they start and end; -1 when `limit` is -1.
int32_t SpeedShare(int32_t limit, int thread_num);

}  // namespace quern
