/*
 * Computes SHA-1 through CSHA1, which the one-call function and the Digest adapter both wrap.
 * Update sends bytes through the block buffer to Transform; Final pads, copies the chaining words
 * into digest_ and resets them. The hex text is made from digest_, so it has to be asked for after
 * Final.
 */
#include "engine/hash/sha1.h"

#include <cstdint>
#include <cstring>

#include "engine/hash/digest.h"
#include "engine/hash/hex.h"

namespace quern {

namespace {

constexpr uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Built from shifts, so the result does not depend on the host's byte order: 61 62 63 80 gives
// 0x61626380.
inline uint32_t LoadBig32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

CSHA1::CSHA1() : digest_{} {
  Reset();
}

CSHA1::~CSHA1() {
  Reset();
}

// Only the chaining words go back; the byte count in blocks_ stays, so one object serves one
// message.
void CSHA1::Reset() {
  std::memcpy(state_, kInitial, sizeof state_);
}

void CSHA1::Transform(const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = LoadBig32(blocks + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    // Captures the working variables by reference. The caller's f is computed from b, c and d
    // before the call changes them, and the moves run from e up to a so that no value is
    // overwritten before it is passed on.
    auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
      const uint32_t t = Rotl(a, 5) + f + e + k + word;
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    };
    for (int i = 0; i < 20; ++i) step(d ^ (b & (c ^ d)), 0x5a827999, w[i]);
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ed9eba1, w[i]);
    // The majority of b, c and d, bit by bit.
    for (int i = 40; i < 60; ++i) step((b & c) | (d & (b | c)), 0x8f1bbcdc, w[i]);
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xca62c1d6, w[i]);
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
  }
}

void CSHA1::Update(const void* data, size_t length) {
  blocks_.Feed(static_cast<const uint8_t*>(data), length,
               [this](const uint8_t* blocks, size_t count) { Transform(blocks, count); });
}

void CSHA1::Final() {
  blocks_.Pad(BlockBuffer::LengthOrder::kBigEndian,
              [this](const uint8_t* blocks, size_t count) { Transform(blocks, count); });
  for (int i = 0; i < 20; ++i) {
    // Highest byte first: i = 5 takes word 1 and shifts by 16, its second byte.
    digest_[i] = static_cast<uint8_t>(state_[i >> 2] >> (24 - 8 * (i & 3)));
  }
  Reset();
}

void CSHA1::FormatHash(char* buffer) const {
  const std::string text = ToHex(digest_, sizeof digest_);
  // The extra byte is the terminating zero: 40 digits make 41 bytes.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

std::string SHA1Hex(const void* data, size_t size) {
  CSHA1 sha1;
  sha1.Update(data, size);
  sha1.Final();
  return ToHex(sha1.digest(), 20);
}

namespace {

class Sha1Digest final : public Digest {
 public:
  void Update(const uint8_t* data, size_t size) override { sha1_.Update(data, size); }
  std::string Finish() override {
    sha1_.Final();
    return ToHex(sha1_.digest(), 20);
  }

 private:
  CSHA1 sha1_;
};

}  // namespace

std::unique_ptr<Digest> MakeSha1Digest() {
  return std::make_unique<Sha1Digest>();
}

}  // namespace quern
