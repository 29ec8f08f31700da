/*
 * Computes SHA-256 over a memory block or in pieces, on one of two interchangeable block
 * functions. Update and Finish drive the block buffer, which calls Transform with whole blocks;
 * Transform picks the SHA instructions if the CPU has them and the state allows them, and plain
 * C++ otherwise. Both block functions read and write the chaining words in the same order, a to h
 * in h[0] to h[7], so the rest of the code need not know which one ran. Finish alters the state,
 * so a state serves one message.
 */
#include "engine/hash/sha256.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "engine/hash/block_buffer.h"
#include "engine/hash/digest.h"
#include "engine/hash/hex.h"

namespace quern {

namespace {

// SHA-256 as in FIPS 180-4, state in a plain record that lives for one call.
struct Sha256State {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  BlockBuffer blocks;
  bool accelerated = true;  // use the CPU's SHA instructions when it has them
};

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, as a shift by 32 is undefined; the callers pass 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBig32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint32_t Sigma0(uint32_t x) {
  return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22);
}
inline uint32_t Sigma1(uint32_t x) {
  return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25);
}
inline uint32_t SmallSigma0(uint32_t x) {
  return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3);
}
inline uint32_t SmallSigma1(uint32_t x) {
  return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10);
}
// Takes the bit of y where x has a 1 and the bit of z where it has a 0.
inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) {
  return z ^ (x & (y ^ z));
}
// Each result bit is the value that at least two of the three inputs have.
inline uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (z & (x | y));
}

// One round with the working variables renamed instead of shifted.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                  \
  {                                                                              \
    const uint32_t t1 = h + Sigma1(e) + Choose(e, f, g) + kRound[i] + w[(i)&15]; \
    d += t1;                                                                     \
    h = t1 + Sigma0(a) + Majority(a, b, c);                                      \
  }
// The message schedule kept in a 16-word ring.
#define SHA256_EXPAND(i) \
  w[(i)&15] += SmallSigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + SmallSigma0(w[((i)-15) & 15]);
// Every round shifts the names by one place, so after eight of them each name again stands for its
// own variable and the next group can start with the same list.
#define SHA256_EIGHT(i)                       \
  SHA256_ROUND(a, b, c, d, e, f, g, h, i)     \
  SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1) \
  SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2) \
  SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3) \
  SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4) \
  SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5) \
  SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6) \
  SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7)
// Must run in rising order: word i + 2 already needs the new word i.
#define SHA256_EXPAND_EIGHT(i) \
  SHA256_EXPAND(i)             \
  SHA256_EXPAND(i + 1)         \
  SHA256_EXPAND(i + 2)         \
  SHA256_EXPAND(i + 3)         \
  SHA256_EXPAND(i + 4) SHA256_EXPAND(i + 5) SHA256_EXPAND(i + 6) SHA256_EXPAND(i + 7)

// `data` must hold `blocks` whole 64-byte blocks; it may have any alignment, as words are loaded
// byte by byte.
void TransformPortable(Sha256State& state, const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBig32(data + 4 * i);
    uint32_t a = state.h[0], b = state.h[1], c = state.h[2], d = state.h[3];
    uint32_t e = state.h[4], f = state.h[5], g = state.h[6], h = state.h[7];
    SHA256_EIGHT(0)
    SHA256_EIGHT(8)
    for (int i = 16; i < 64; i += 16) {
      // Words are expanded just before the rounds that use them, over slots whose old words are
      // already spent. For i = 16, slot 0 still holds word 0 and gains the terms from words 14, 9
      // and 1, which makes it word 16.
      SHA256_EXPAND_EIGHT(i)
      SHA256_EIGHT(i)
      SHA256_EXPAND_EIGHT(i + 8)
      SHA256_EIGHT(i + 8)
    }
    state.h[0] += a;
    state.h[1] += b;
    state.h[2] += c;
    state.h[3] += d;
    state.h[4] += e;
    state.h[5] += f;
    state.h[6] += g;
    state.h[7] += h;
  }
}

#undef SHA256_ROUND
#undef SHA256_EXPAND
#undef SHA256_EIGHT
#undef SHA256_EXPAND_EIGHT

#if defined(__x86_64__) || defined(__i386__)

// The SHA extensions of x86 CPUs: four rounds per two instructions. The
// state is kept as the ABEF/CDGH halves those instructions work on.
__attribute__((target("sha,sse4.1,ssse3"))) void TransformShaNi(Sha256State& state,
                                                                const uint8_t* data,
                                                                size_t blocks) {
  // Reverses the bytes within each 32-bit lane, turning big-endian message words into host order.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state.h[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state.h[4]));
  // Names list lanes from high to low. Swapping neighbours in one half and reversing the other
  // puts a, b and c, d in the upper lanes, so the next two lines can join them with e, f and g, h.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
  for (; blocks > 0; --blocks, data += 64) {
    // The state from before the block, added back after the 64 rounds as the portable path does.
    const __m128i abef_saved = abef;
    const __m128i cdgh_saved = cdgh;
    __m128i m[4];  // message words 4g..4g+3 of group g in m[g & 3]
#pragma GCC unroll 16
    // Each group is four rounds. Unrolled, g is a constant in each copy and the tests on it can be
    // dropped.
    for (int g = 0; g < 16; ++g) {
      if (g < 4) {
        m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                byte_swap);
      }
      __m128i words = _mm_add_epi32(
          m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      // Two rounds with the two low words. The result is the new ABEF half, while the old ABEF
      // becomes CDGH, so the two variables swap roles here and the second call swaps them back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      // Moves the two upper words down, since the instruction reads only the low two lanes.
      words = _mm_shuffle_epi32(words, 0x0e);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
      if (g >= 3 && g < 15) {
        // Group g + 1's words; m[(g + 1) & 3] holds msg1 of groups g - 3 and g - 2.
        const __m128i previous = _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4);
        // Adds the words seven places back, then the small-sigma-1 terms. For g = 3 this makes
        // words 16 to 19 in m[0], with words 9 to 12 in `previous`.
        m[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(g + 1) & 3], previous), m[g & 3]);
      }
      // Starts the group three ahead by adding the small-sigma-0 terms. It has to follow the step
      // above, which still needs the plain words of group g - 1. After g = 12 no later group needs
      // it, as group 15 is the last.
      if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }
  // Undoes the rearrangement made before the loop, so that h[0] to h[7] are a to h again.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  dcba = _mm_blend_epi16(feba, dchg, 0xf0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state.h[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state.h[4]), hgfe);
}

// Tests all three extensions that TransformShaNi is compiled for; running it on a CPU that lacks
// them would fault on an illegal instruction.
bool CpuHasShaNi() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  // Taken out of c before the second query, which overwrites all four registers.
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3 && sse41 && (b & bit_SHA) != 0;
}

#else

void TransformShaNi(Sha256State& state, const uint8_t* data, size_t blocks) {
  TransformPortable(state, data, blocks);
}
bool CpuHasShaNi() {
  return false;
}

#endif

void Transform(Sha256State& state, const uint8_t* data, size_t blocks) {
  // The CPU is queried on the first call only; C++ makes this initialisation safe when several
  // threads hash at once.
  static const bool sha_ni = CpuHasShaNi();
  if (sha_ni && state.accelerated) {
    TransformShaNi(state, data, blocks);
  } else {
    TransformPortable(state, data, blocks);
  }
}

void Update(Sha256State& state, const uint8_t* data, size_t size) {
  state.blocks.Feed(data, size, [&state](const uint8_t* blocks, size_t count) {
    Transform(state, blocks, count);
  });
}

std::string Finish(Sha256State& state) {
  // A 64-byte message has left the buffer empty by now, so the padding forms a block of its own:
  // 56 bytes from 0x80 on, then the length 512 in 8 bytes.
  state.blocks.Pad(
      BlockBuffer::LengthOrder::kBigEndian,
      [&state](const uint8_t* blocks, size_t count) { Transform(state, blocks, count); });
  uint8_t digest[32];
  for (int i = 0; i < 8; ++i) {
    // Highest byte first, so a word 0x6a09e667 comes out as 6a 09 e6 67.
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<uint8_t>(state.h[i] >> (24 - 8 * j));
  }
  return ToHex(digest, sizeof digest);
}

}  // namespace

// Null `data` is fine with size 0, as nothing is read then.
std::string SHA256Hex(const void* data, size_t size) {
  Sha256State state;
  Update(state, static_cast<const uint8_t*>(data), size);
  return Finish(state);
}

std::string SHA256HexPortable(const void* data, size_t size) {
  Sha256State state;
  // Has to come before Update, which may already compress blocks.
  state.accelerated = false;
  Update(state, static_cast<const uint8_t*>(data), size);
  return Finish(state);
}

namespace {

class Sha256Digest final : public Digest {
 public:
  // Qualified because the member of the same name hides the free function.
  void Update(const uint8_t* data, size_t size) override { quern::Update(state_, data, size); }
  std::string Finish() override { return quern::Finish(state_); }

 private:
  Sha256State state_;
};

}  // namespace

std::unique_ptr<Digest> MakeSha256Digest() {
  return std::make_unique<Sha256Digest>();
}

}  // namespace quern
