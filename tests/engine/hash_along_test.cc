#include "engine/hash_along.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/hash/crc32.h"
#include "engine/hash/md5.h"
#include "engine/hash/sha1.h"
#include "engine/hash/sha256.h"
#include "engine/options.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using test_support::TempDirTest;

// Not a multiple of the hashers' block, nor of the pieces below.
constexpr size_t kSize = 3 * 256 * 1024 + 4099;
constexpr size_t kPiece = 100 * 1024 + 7;

struct Kind {
  HashType type;
  std::string (*in_memory)(const void*, size_t);
};

const Kind kKinds[] = {{MD5, MD5Hex}, {SHA1, SHA1Hex}, {SHA256, SHA256Hex}, {CRC32, CRC32Hex}};

template <typename Predicate>
bool Eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class HashAlongTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fd_ = ::open(temp_.Join("file").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    TempDirTest::TearDown();
  }

  void WriteAt(const std::string& data, size_t offset, size_t size) {
    ASSERT_EQ(::pwrite(fd_, data.data() + offset, size, static_cast<off_t>(offset)),
              static_cast<ssize_t>(size));
  }

  int fd_ = -1;
  std::atomic<int64_t> written_{0};
};

// The file grows piece by piece while the hashing follows it; the digest
// at the end is the whole file's, and most of it was taken before the end.
TEST_F(HashAlongTest, FollowsTheFileAsItIsWrittenAndEndsWithTheWholeDigest) {
  const std::string data = test_support::RandomBytes(kSize, 7);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind.type));
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    written_ = 0;
    HashAlong along(fd_, kind.type, [this] { return written_.load(); });
    for (size_t offset = 0; offset < kSize; offset += kPiece) {
      const size_t size = std::min(kPiece, kSize - offset);
      WriteAt(data, offset, size);
      written_ = static_cast<int64_t>(offset + size);
    }
    ASSERT_TRUE(Eventually([&] { return along.hashed() == static_cast<int64_t>(kSize); }));
    Options options;
    options.stop_event.Reset();
    std::string hash;
    ASSERT_EQ(along.Finish(static_cast<int64_t>(kSize), options, hash), SUCCESSED);
    EXPECT_EQ(hash, kind.in_memory(data.data(), data.size()));
  }
}

// Bytes already hashed are written again (the download turned into one
// stream from offset 0): after Restart the digest is the new content's.
TEST_F(HashAlongTest, RestartHashesRewrittenBytesAgain) {
  const std::string before = test_support::RandomBytes(kSize, 8);
  const std::string after = test_support::RandomBytes(kSize, 9);
  WriteAt(before, 0, kSize);
  written_ = static_cast<int64_t>(kSize);
  HashAlong along(fd_, SHA256, [this] { return written_.load(); });
  ASSERT_TRUE(Eventually([&] { return along.hashed() == static_cast<int64_t>(kSize); }));

  written_ = 0;
  along.Restart();
  WriteAt(after, 0, kSize);
  written_ = static_cast<int64_t>(kSize / 2);
  Options options;
  options.stop_event.Reset();
  std::string hash;
  ASSERT_EQ(along.Finish(static_cast<int64_t>(kSize), options, hash), SUCCESSED);
  EXPECT_EQ(hash, SHA256Hex(after.data(), after.size()));
}

// A file shorter than the size asked for, a set stop event, a second
// Finish, an unknown kind: never a digest.
TEST_F(HashAlongTest, ShortFileStopAndMisuseGiveNoDigest) {
  const std::string data = test_support::RandomBytes(kSize, 10);
  WriteAt(data, 0, kSize);
  written_ = static_cast<int64_t>(kSize);
  std::string hash;
  {
    HashAlong along(fd_, MD5, [this] { return written_.load(); });
    Options options;
    options.stop_event.Reset();
    EXPECT_EQ(along.Finish(static_cast<int64_t>(kSize) + 1, options, hash), CALCULATE_HASH_FAILED);
  }
  {
    written_ = 0;  // nothing followed: Finish reads it all, and sees the stop
    HashAlong along(fd_, MD5, [this] { return written_.load(); });
    Options options;
    options.stop_event.Set();
    EXPECT_EQ(along.Finish(static_cast<int64_t>(kSize), options, hash), CANCELED);
  }
  {
    HashAlong along(fd_, MD5, [this] { return written_.load(); });
    Options options;
    options.stop_event.Reset();
    ASSERT_EQ(along.Finish(static_cast<int64_t>(kSize), options, hash), SUCCESSED);
    EXPECT_EQ(along.Finish(static_cast<int64_t>(kSize), options, hash), CALCULATE_HASH_FAILED);
  }
  {
    HashAlong along(fd_, static_cast<HashType>(99), [this] { return written_.load(); });
    Options options;
    options.stop_event.Reset();
    EXPECT_EQ(along.Finish(static_cast<int64_t>(kSize), options, hash), CALCULATE_HASH_FAILED);
  }
}

}  // namespace
