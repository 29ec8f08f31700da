/*
 * Checks MD5, CRC32, SHA1 and SHA256 by path, by open stream, in memory, piece by piece and
 * through TargetFile. kAlgorithms ties each HashType to its functions and a command line tool, so
 * many tests loop over it and hold one form against another. Fixed digests anchor the in-memory
 * form, which other tests then take as their reference. The options of the fixture live for a
 * whole test, so a loop that sets a stop event must clear it again before the next hash that
 * should succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_hash.h"
#include "engine/hash/crc32.h"
#include "engine/hash/digest.h"
#include "engine/hash/md5.h"
#include "engine/hash/sha1.h"
#include "engine/hash/sha256.h"
#include "engine/options.h"
#include "engine/target_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using test_support::RunCommand;
using test_support::TempDirTest;

using PathHasher = Result (*)(const std::string&, const Options*, std::string&);
using StreamHasher = Result (*)(FILE*, const Options*, std::string&);
using MemoryHasher = std::string (*)(const void*, size_t);

struct Algorithm {
  HashType type;
  PathHasher by_path;
  StreamHasher by_stream;
  MemoryHasher in_memory;
  const char* tool;  // prints the digest first; empty: no such tool
};

// FileMD5 and its like stand twice in a row: the member's type picks the path overload for by_path
// and the FILE* overload for by_stream.
const Algorithm kAlgorithms[] = {
    {MD5, FileMD5, FileMD5, MD5Hex, "md5sum"},
    {CRC32, FileCRC32, FileCRC32, CRC32Hex,
     // gzip's trailer holds the same CRC-32, little-endian, as do x86 words.
     "sh -c 'gzip -c \"$0\" | tail -c 8 | od -An -tx4 -N4 | tr -d \" \"'"},
    {SHA1, FileSHA1, FileSHA1, SHA1Hex, "sha1sum"},
    {SHA256, FileSHA256, FileSHA256, SHA256Hex, "sha256sum"},
};

// The enum value is the row number, so the rows of kAlgorithms must keep the order of HashType's
// values, and type must be one of those listed.
const Algorithm& For(HashType type) {
  return kAlgorithms[static_cast<int>(type)];
}

struct Vector {
  HashType type;
  std::string input;
  const char* digest;
};

// One million is 15625 blocks of 64 bytes exactly, so the padding gets a block of its own. This
// string and the next must be defined before kVectors, which copies them during initialisation.
const std::string kMillionA(1000000, 'a');
// These 56 bytes, the 0x80 marker and the 8 length bytes make 65, one too many for a single
// 64-byte block.
const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// RFC 1321 appendix A.5, the FIPS 180 examples, the CRC-32 check value.
const Vector kVectors[] = {
    {MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {SHA1, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {SHA1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {SHA256, kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {SHA256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {CRC32, "", "00000000"},
    {CRC32, "123456789", "cbf43926"},
    {CRC32, "The quick brown fox jumps over the lazy dog", "414fa339"},
};

class HashTest : public TempDirTest {
 protected:
  // Reset here so that no test depends on the state a new Options gives the event.
  HashTest() { options_.stop_event.Reset(); }
  Options options_;
};

TEST_F(HashTest, PublishedVectorsInMemoryByPathAndByStream) {
  int n = 0;
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(std::string(v.digest));
    const Algorithm& a = For(v.type);
    EXPECT_EQ(a.in_memory(v.input.data(), v.input.size()), v.digest);
    const std::string path = temp_.Join("v" + std::to_string(n++));
    ASSERT_TRUE(test_support::WriteFile(path, v.input));
    std::string digest;
    EXPECT_EQ(a.by_path(path, &options_, digest), SUCCESSED);
    EXPECT_EQ(digest, v.digest);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);  // the stream form starts from offset 0 itself
    // Without this, the digest left by by_path would satisfy the comparison even if the stream
    // form wrote nothing.
    digest.clear();
    EXPECT_EQ(a.by_stream(file, nullptr, digest), SUCCESSED);
    EXPECT_EQ(digest, v.digest);
    std::fclose(file);
  }
}

TEST_F(HashTest, AgreesWithTheSystemToolsOnSeveralMegabytes) {
  // Not a multiple of the read block or of 64, so every tail path runs.
  const std::string path = temp_.Join("random.bin");
  // 12345 leaves 57 when divided by 64, and 5 MiB leaves nothing, so the last partial block is too
  // full for the padding and needs another.
  ASSERT_TRUE(test_support::WriteRandomFile(path, 5 * 1024 * 1024 + 12345, 42));
  for (const Algorithm& a : kAlgorithms) {
    SCOPED_TRACE(a.tool);
    int status = -1;
    // The quoted path is the tool's last argument; in the gzip row, sh -c receives it as $0.
    const std::string output = RunCommand(std::string(a.tool) + " '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    // The sum tools print the digest, blanks and the file name, the gzip pipeline the digest and a
    // newline; cutting at whichever comes first fits both.
    const std::string expected = output.substr(0, output.find_first_of(" \n"));
    std::string digest;
    ASSERT_EQ(a.by_path(path, &options_, digest), SUCCESSED);
    EXPECT_EQ(digest, expected);
  }
}

TEST(Sha256PathsTest, CpuInstructionsMatchThePortableCode) {
  const std::string data = test_support::RandomBytes(70000, 7);
  // 55 bytes are the most that share a block with their padding, and 119 is the same limit one
  // block later. 70000 bytes give 1093 full blocks and a tail of 48.
  for (size_t size : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64},
                      size_t{65}, size_t{119}, size_t{128}, size_t{1000}, data.size()}) {
    EXPECT_EQ(SHA256Hex(data.data(), size), SHA256HexPortable(data.data(), size)) << size;
  }
}

// The block buffering is shared by MD5, SHA-1 and SHA-256: pieces that end
// just before, on and after a block's edge, and a tail of 56 bytes or more that
// needs a second padding block, all give the one-piece digest.
TEST(DigestTest, PiecesAcrossBlockEdgesGiveTheOnePieceDigest) {
  const std::string data = test_support::RandomBytes(1000, 5);
  for (const Algorithm& a : kAlgorithms) {
    for (size_t total :
         {size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{119}, size_t{120}, data.size()}) {
      std::unique_ptr<Digest> digest = MakeDigest(a.type);
      ASSERT_TRUE(digest);
      size_t offset = 0;
      // With 1000 bytes the pieces end at 1, 63, 64, 128, 193, 200 and 500, so buffered bytes meet
      // short, exact and overlong pieces.
      for (size_t step : {1, 62, 1, 64, 65, 7, 300}) {
        // Small totals run out early: 55 is taken as 1 and 54, and the remaining steps become
        // updates of zero bytes, which must change nothing.
        const size_t take = std::min(step, total - offset);
        digest->Update(reinterpret_cast<const uint8_t*>(data.data()) + offset, take);
        offset += take;
      }
      digest->Update(reinterpret_cast<const uint8_t*>(data.data()) + offset, total - offset);
      EXPECT_EQ(digest->Finish(), a.in_memory(data.data(), total))
          << "type " << a.type << ", " << total << " bytes";
    }
  }
}

TEST(CSHA1Test, PiecewiseUpdatesEqualOneAndFormatHashWritesHex) {
  const std::string data = test_support::RandomBytes(1000, 3);
  CSHA1 whole;
  whole.Update(data.data(), data.size());
  whole.Final();
  CSHA1 pieces;
  size_t offset = 0;
  // The steps add up to 500, so no clamping against the 1000 bytes is needed and the last update
  // brings the other half.
  for (size_t step : {1, 63, 64, 65, 7, 300}) {
    pieces.Update(data.data() + offset, step);
    offset += step;
  }
  pieces.Update(data.data() + offset, data.size() - offset);
  pieces.Final();
  char text[256];
  pieces.FormatHash(text);
  EXPECT_EQ(std::string(text), SHA1Hex(data.data(), data.size()));
  char whole_text[256];
  whole.FormatHash(whole_text);
  EXPECT_STREQ(text, whole_text);
  EXPECT_EQ(std::string(text).size(), 40u);
}

TEST_F(HashTest, ASetStopEventCancelsBetweenBlocksButAnEmptyFileStillHashes) {
  const std::string data_path = temp_.Join("data.bin");
  const std::string empty_path = temp_.Join("empty.bin");
  ASSERT_TRUE(test_support::WriteRandomFile(data_path, 3 * 1024 * 1024));
  ASSERT_TRUE(test_support::WriteFile(empty_path, ""));
  Event user_stop;
  for (const Algorithm& a : kAlgorithms) {
    SCOPED_TRACE(a.tool);
    // The marker shows that a cancelled hash leaves the caller's string alone.
    std::string digest = "untouched";
    options_.stop_event.Set();
    EXPECT_EQ(a.by_path(data_path, &options_, digest), CANCELED);
    EXPECT_EQ(digest, "untouched");
    // An empty file has no block to stop before, so the set event goes unnoticed and the digest is
    // that of no input.
    EXPECT_EQ(a.by_path(empty_path, &options_, digest), SUCCESSED);
    EXPECT_EQ(digest, a.in_memory("", 0));
    // With this event clear, the next CANCELED can only come from user_stop.
    options_.stop_event.Reset();
    options_.user_stop_event = &user_stop;
    user_stop.Set();
    EXPECT_EQ(a.by_path(data_path, &options_, digest), CANCELED);
    user_stop.Reset();
    EXPECT_EQ(a.by_path(data_path, &options_, digest), SUCCESSED);
    // options_ is a fixture member and outlives the local user_stop, so the pointer must not stay
    // behind.
    options_.user_stop_event = nullptr;
    // Without options nothing is checked.
    options_.stop_event.Set();
    EXPECT_EQ(a.by_path(data_path, nullptr, digest), SUCCESSED);
    options_.stop_event.Reset();
  }
}

TEST_F(HashTest, UnreadableInputFails) {
  std::string digest;
  for (const Algorithm& a : kAlgorithms) {
    EXPECT_EQ(a.by_path(temp_.Join("missing"), &options_, digest), CALCULATE_HASH_FAILED);
    EXPECT_EQ(a.by_path("", &options_, digest), CALCULATE_HASH_FAILED);
    EXPECT_EQ(a.by_stream(nullptr, &options_, digest), CALCULATE_HASH_FAILED);
    // A folder opens as a stream on Linux but every read fails: a read error
    // is no end of input, or this would be the empty file's digest.
    digest.clear();
    EXPECT_EQ(a.by_path(temp_.path(), &options_, digest), CALCULATE_HASH_FAILED);
    EXPECT_TRUE(digest.empty());
  }
}

TEST_F(HashTest, TargetFileHashesByTypeThroughItsStreamAndKeepsItsPosition) {
  const std::string path = temp_.Join("t.quern");
  const std::string data = test_support::RandomBytes(300000, 9);
  TargetFile file(path);
  // The file is made three bytes longer than the data written; those bytes read as zeros and
  // belong to the digest.
  ASSERT_TRUE(file.Create(static_cast<int64_t>(data.size()) + 3));
  ASSERT_EQ(file.Write(0, data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  const std::string whole = data + std::string(3, '\0');
  for (const Algorithm& a : kAlgorithms) {
    options_.hash_type = a.type;
    std::string digest;
    // The last write left the stream behind the data, yet the digest must cover the file from
    // offset 0.
    EXPECT_EQ(file.CalculateHash(options_, digest), SUCCESSED);
    EXPECT_EQ(digest, a.in_memory(whole.data(), whole.size()));
  }
  // The stream stands where it did: the next sequential write lands right.
  ASSERT_EQ(file.Write(static_cast<int64_t>(data.size()), "xyz", 3), 3);
  // CalculateMD5 must give an MD5 whatever hash_type says, so another kind is set first.
  options_.hash_type = SHA1;
  std::string md5;
  EXPECT_EQ(file.CalculateMD5(options_, md5), SUCCESSED);
  const std::string final_bytes = data + "xyz";
  EXPECT_EQ(md5, MD5Hex(final_bytes.data(), final_bytes.size()));
  // One past the last row of kAlgorithms: an unknown kind must fail without writing to the digest.
  options_.hash_type = static_cast<HashType>(4);
  std::string digest = "untouched";
  EXPECT_EQ(file.CalculateHash(options_, digest), CALCULATE_HASH_FAILED);
  EXPECT_EQ(digest, "untouched");
  // Closed, the object hashes by its path.
  file.Close();
  options_.hash_type = SHA256;
  EXPECT_EQ(file.CalculateHash(options_, digest), SUCCESSED);
  EXPECT_EQ(digest, SHA256Hex(final_bytes.data(), final_bytes.size()));
  // Never created or opened, this object has only its path to hash by, and no file is there.
  TargetFile missing(temp_.Join("missing"));
  EXPECT_EQ(missing.CalculateMD5(options_, digest), CALCULATE_HASH_FAILED);
}

}  // namespace
