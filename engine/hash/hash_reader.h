#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/file_util.h"
#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// Bytes read per block when hashing: large reads keep the hashers near the
// speed of the system tools, and a stop still lands within milliseconds.
inline constexpr size_t kHashBlockSize = 256 * 1024;

// Feeds the stream from its start to `update` block by block, checking the
// stop events of `options` (when given) before each block. Used by the
// four file hashers; `update(const uint8_t*, size_t)`.
template <typename Update>
Result ReadBlocks(FILE* file, const Options* options, Update&& update) {
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  if (FileSeek(file, 0, SEEK_SET) != 0) return CALCULATE_HASH_FAILED;
  std::vector<uint8_t> block(kHashBlockSize);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), file);
    if (n == 0) return SUCCESSED;
    if (options != nullptr && StopRequested(*options)) return CANCELED;
    update(block.data(), n);
  }
}

// The path form around ReadBlocks: opens "rb", reads, closes.
template <typename Update>
Result ReadBlocks(const std::string& path, const Options* options, Update&& update) {
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  const Result result = ReadBlocks(file, options, update);
  CloseFile(file);
  return result;
}

// A path or stream hashed by a hasher made of a default-made `State`,
// `update(state, data, size)` for each block and `finish(state)` giving the
// lower-case hex text.
template <typename State, typename Source, typename UpdateFn, typename FinishFn>
Result HashSource(const Source& source, const Options* options, UpdateFn update, FinishFn finish,
                  std::string& hash) {
  State state;
  const Result result = ReadBlocks(
      source, options, [&state, &update](const uint8_t* data, size_t size) { update(state, data, size); });
  if (result != SUCCESSED) return result;
  hash = finish(state);
  return SUCCESSED;
}

}  // namespace quern
