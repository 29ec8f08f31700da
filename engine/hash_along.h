#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/hash/digest.h"
#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// Hashes a download's temporary file while it is being written. A thread
// follows the run of bytes on disk from the file's start (`written`; slices
// are taken in file order, so that run trails the transfers by a few slices)
// and the end only has to hash what is left, instead of the whole file.
// Reads go through a descriptor of its own (pread), so the writer's stream
// position and buffer are never touched.
class HashAlong {
 public:
  // How many bytes from offset 0 are in the file without a gap.
  using WrittenFn = std::function<int64_t()>;

  // `fd` is duplicated; a null digest or a failed dup makes Finish fail.
  HashAlong(int fd, HashType type, WrittenFn written);
  ~HashAlong();
  HashAlong(const HashAlong&) = delete;
  HashAlong& operator=(const HashAlong&) = delete;

  // Bytes from the start are being written anew (the download became one
  // stream from offset 0): everything is hashed again from there.
  void Restart();
  // Bytes from `offset` on are about to be written again (a stream that
  // starts over, a range fetched anew): when the hashing has taken any of
  // them it starts over from 0. Call before the first byte is written.
  void Rewind(int64_t offset);
  // Stops following, hashes the file up to `size` and gives the lower-case
  // hex digest. CANCELED when a stop event of `options` is set between
  // blocks, CALCULATE_HASH_FAILED when the file cannot be read to `size`.
  Result Finish(int64_t size, const Options& options, std::string& hash);
  // Bytes hashed so far (for tests).
  int64_t hashed() const;

 private:
  void StartThread();
  void StopThread();
  void Run();
  // Hashes [hashed_, end) in blocks; false on a read error or short file.
  bool HashTo(int64_t end, const Options* options, bool* canceled);

  const HashType type_;
  const WrittenFn written_;
  int fd_ = -1;
  std::unique_ptr<Digest> digest_;
  // One read buffer for every block: the thread alone uses it while it
  // runs, the owner after it has stopped.
  std::vector<uint8_t> block_;
  // Written by the thread while it runs, else by the owner; read by anyone.
  std::atomic<int64_t> hashed_{0};
  // The furthest offset the thread has taken to hash since the last
  // restart, set under mutex_ before it reads: what Rewind compares with.
  int64_t claimed_ = 0;
  bool failed_ = false;  // the same ownership as the digest
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quern
