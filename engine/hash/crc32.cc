/*
 * Computes CRC-32 in one call over a memory block or piece by piece through a Digest. Both ways
 * carry the raw register through the same Update, and Format alone complements it for the hex
 * text. Pieces can therefore be cut at any byte without changing the result.
 */
#include "engine/hash/crc32.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/hash/digest.h"

namespace quern {

namespace {

// CRC-32 of IEEE 802.3 and zlib: reflected polynomial 0xedb88320, register
// starting at all ones, result complemented. Slicing by eight tables.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xedb88320u : 0u);
    tables[0][i] = crc;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Each table takes the one before it a zero byte further: tables[t][i] is the effect of byte i
    // followed by t zero bytes.
    for (size_t t = 1; t < 8; ++t) {
      const uint32_t previous = tables[t - 1][i];
      tables[t][i] = (previous >> 8) ^ tables[0][previous & 0xff];
    }
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

// `crc` is the running register (not complemented).
uint32_t Update(uint32_t crc, const uint8_t* data, size_t size) {
  while (size >= 8) {
    uint32_t low, high;
    std::memcpy(&low, data, 4);  // little-endian host
    std::memcpy(&high, data + 4, 4);
    low ^= crc;
    // The first of the eight bytes has seven after it, hence table 7; the last has none, hence
    // table 0. The text "123456789" takes one pass here and one of the byte loop, giving cbf43926.
    crc = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^ kTables[5][(low >> 16) & 0xff] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xff] ^ kTables[2][(high >> 8) & 0xff] ^
          kTables[1][(high >> 16) & 0xff] ^ kTables[0][high >> 24];
    data += 8;
    size -= 8;
  }
  for (; size > 0; --size, ++data) crc = (crc >> 8) ^ kTables[0][(crc ^ *data) & 0xff];
  return crc;
}

std::string Format(uint32_t crc) {
  char text[9];
  // Empty input leaves the register at all ones, so it prints 00000000.
  std::snprintf(text, sizeof text, "%08x", crc ^ 0xffffffffu);
  return text;
}

}  // namespace

std::string CRC32Hex(const void* data, size_t size) {
  return Format(Update(0xffffffffu, static_cast<const uint8_t*>(data), size));
}

namespace {

class Crc32Digest final : public Digest {
 public:
  void Update(const uint8_t* data, size_t size) override { crc_ = quern::Update(crc_, data, size); }
  std::string Finish() override { return Format(crc_); }

 private:
  uint32_t crc_ = 0xffffffffu;
};

}  // namespace

std::unique_ptr<Digest> MakeCrc32Digest() {
  return std::make_unique<Crc32Digest>();
}

}  // namespace quern
