/*
 * Computes MD5 over a memory block in one call, or over pieces through a Digest. Both ways push
 * bytes through Update into the block buffer, which hands whole 64-byte blocks to Transform and
 * keeps the tail. Finish pads the tail, which runs Transform a last time or two, and then writes
 * the four chaining words out as hex. The state is spent after Finish, so each message needs a
 * fresh one.
 */
#include "engine/hash/md5.h"

#include <cstdint>
#include <cstring>

#include "engine/hash/block_buffer.h"
#include "engine/hash/digest.h"
#include "engine/hash/hex.h"

namespace quern {

namespace {

// MD5 as in RFC 1321, state in a plain record that lives for one call.
struct Md5State {
  uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
  BlockBuffer blocks;
};

// The copy through memcpy lets p have any alignment, which matters because Feed passes the
// caller's own pointer for whole blocks.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);  // MD5 is little-endian, as is this host
  return value;
}

// n must lie between 1 and 31, since a shift by 32 is undefined; the steps pass 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The round functions in forms that need the fewest operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Takes the message words from a local array named w. Only the first argument changes; callers
// rotate the names from step to step (a b c d, then d a b c) instead of moving the values.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
  a += f(b, c, d) + w[k] + (t);          \
  a = Rotl(a, s) + (b);
// G's two terms share no bits, so they add; the one without b, the value
// just computed, leaves the critical path.
#define MD5_STEP_G(a, b, c, d, k, s, t) \
  a += w[k] + (t) + ((c) & ~(d));       \
  a += (b) & (d);                       \
  a = Rotl(a, s) + (b);

// `data` must hold `blocks` whole 64-byte blocks. The chaining words stay in locals across all the
// blocks and are stored back once at the end.
void Transform(Md5State& state, const uint8_t* data, size_t blocks) {
  uint32_t a = state.a, b = state.b, c = state.c, d = state.d;
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = Load32(data + 4 * i);
    // The values from before the block are added back after its 64 steps; without that the steps
    // could be run backwards.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0xd76aa478u)
    MD5_STEP(MD5_F, d, a, b, c, 1, 12, 0xe8c7b756u)
    MD5_STEP(MD5_F, c, d, a, b, 2, 17, 0x242070dbu)
    MD5_STEP(MD5_F, b, c, d, a, 3, 22, 0xc1bdceeeu)
    MD5_STEP(MD5_F, a, b, c, d, 4, 7, 0xf57c0fafu)
    MD5_STEP(MD5_F, d, a, b, c, 5, 12, 0x4787c62au)
    MD5_STEP(MD5_F, c, d, a, b, 6, 17, 0xa8304613u)
    MD5_STEP(MD5_F, b, c, d, a, 7, 22, 0xfd469501u)
    MD5_STEP(MD5_F, a, b, c, d, 8, 7, 0x698098d8u)
    MD5_STEP(MD5_F, d, a, b, c, 9, 12, 0x8b44f7afu)
    MD5_STEP(MD5_F, c, d, a, b, 10, 17, 0xffff5bb1u)
    MD5_STEP(MD5_F, b, c, d, a, 11, 22, 0x895cd7beu)
    MD5_STEP(MD5_F, a, b, c, d, 12, 7, 0x6b901122u)
    MD5_STEP(MD5_F, d, a, b, c, 13, 12, 0xfd987193u)
    MD5_STEP(MD5_F, c, d, a, b, 14, 17, 0xa679438eu)
    MD5_STEP(MD5_F, b, c, d, a, 15, 22, 0x49b40821u)

    MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562u)
    MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340u)
    MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51u)
    MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aau)
    MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105du)
    MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453u)
    MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681u)
    MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8u)
    MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6u)
    MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6u)
    MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87u)
    MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14edu)
    MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905u)
    MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8u)
    MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9u)
    MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8au)

    MD5_STEP(MD5_H, a, b, c, d, 5, 4, 0xfffa3942u)
    MD5_STEP(MD5_H, d, a, b, c, 8, 11, 0x8771f681u)
    MD5_STEP(MD5_H, c, d, a, b, 11, 16, 0x6d9d6122u)
    MD5_STEP(MD5_H, b, c, d, a, 14, 23, 0xfde5380cu)
    MD5_STEP(MD5_H, a, b, c, d, 1, 4, 0xa4beea44u)
    MD5_STEP(MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9u)
    MD5_STEP(MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60u)
    MD5_STEP(MD5_H, b, c, d, a, 10, 23, 0xbebfbc70u)
    MD5_STEP(MD5_H, a, b, c, d, 13, 4, 0x289b7ec6u)
    MD5_STEP(MD5_H, d, a, b, c, 0, 11, 0xeaa127fau)
    MD5_STEP(MD5_H, c, d, a, b, 3, 16, 0xd4ef3085u)
    MD5_STEP(MD5_H, b, c, d, a, 6, 23, 0x04881d05u)
    MD5_STEP(MD5_H, a, b, c, d, 9, 4, 0xd9d4d039u)
    MD5_STEP(MD5_H, d, a, b, c, 12, 11, 0xe6db99e5u)
    MD5_STEP(MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8u)
    MD5_STEP(MD5_H, b, c, d, a, 2, 23, 0xc4ac5665u)

    MD5_STEP(MD5_I, a, b, c, d, 0, 6, 0xf4292244u)
    MD5_STEP(MD5_I, d, a, b, c, 7, 10, 0x432aff97u)
    MD5_STEP(MD5_I, c, d, a, b, 14, 15, 0xab9423a7u)
    MD5_STEP(MD5_I, b, c, d, a, 5, 21, 0xfc93a039u)
    MD5_STEP(MD5_I, a, b, c, d, 12, 6, 0x655b59c3u)
    MD5_STEP(MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92u)
    MD5_STEP(MD5_I, c, d, a, b, 10, 15, 0xffeff47du)
    MD5_STEP(MD5_I, b, c, d, a, 1, 21, 0x85845dd1u)
    MD5_STEP(MD5_I, a, b, c, d, 8, 6, 0x6fa87e4fu)
    MD5_STEP(MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0u)
    MD5_STEP(MD5_I, c, d, a, b, 6, 15, 0xa3014314u)
    MD5_STEP(MD5_I, b, c, d, a, 13, 21, 0x4e0811a1u)
    MD5_STEP(MD5_I, a, b, c, d, 4, 6, 0xf7537e82u)
    MD5_STEP(MD5_I, d, a, b, c, 11, 10, 0xbd3af235u)
    MD5_STEP(MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bbu)
    MD5_STEP(MD5_I, b, c, d, a, 9, 21, 0xeb86d391u)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state.a = a;
  state.b = b;
  state.c = c;
  state.d = d;
}

#undef MD5_F
#undef MD5_H
#undef MD5_I
#undef MD5_STEP
#undef MD5_STEP_G

void Update(Md5State& state, const uint8_t* data, size_t size) {
  // Called up to twice per Feed: once for a buffered block that has just filled up, and once for
  // the run of whole blocks after it.
  state.blocks.Feed(data, size, [&state](const uint8_t* blocks, size_t count) {
    Transform(state, blocks, count);
  });
}

std::string Finish(Md5State& state) {
  // With 3 bytes buffered the padding is 53 bytes plus 8 for the length, which fills one block.
  // With 60 buffered the length no longer fits, so 60 + 8 bytes are added and two blocks are run.
  state.blocks.Pad(
      BlockBuffer::LengthOrder::kLittleEndian,
      [&state](const uint8_t* blocks, size_t count) { Transform(state, blocks, count); });
  uint8_t digest[16];
  const uint32_t words[4] = {state.a, state.b, state.c, state.d};
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first, so a word 0x67452301 comes out as 01 23 45 67.
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(words[i] >> (8 * j));
  }
  return ToHex(digest, sizeof digest);
}

}  // namespace

// Null `data` is fine with size 0, as nothing is read then; the result is
// d41d8cd98f00b204e9800998ecf8427e.
std::string MD5Hex(const void* data, size_t size) {
  Md5State state;
  Update(state, static_cast<const uint8_t*>(data), size);
  return Finish(state);
}

namespace {

class Md5Digest final : public Digest {
 public:
  // The qualified name is needed: inside the class, plain Update finds the member and hides the
  // free function.
  void Update(const uint8_t* data, size_t size) override { quern::Update(state_, data, size); }
  std::string Finish() override { return quern::Finish(state_); }

 private:
  Md5State state_;
};

}  // namespace

std::unique_ptr<Digest> MakeMd5Digest() {
  return std::make_unique<Md5Digest>();
}

}  // namespace quern
