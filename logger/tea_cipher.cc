/*
 * Enciphers and deciphers 8-byte blocks in place with a TEA-style mix of two 32-bit words, keyed
 * by four words built at compile time from kLogCipherKey. Each block is read as two little-endian
 * words, mixed for kLogCipherCycles rounds and stored back in the same byte order, so the result
 * does not depend on the host's byte order. The whole-block helpers step through a buffer 8 bytes
 * at a time.
 */
#include "logger/tea_cipher.h"

#include <cstring>

namespace {

inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

struct Key {
  uint32_t k[4];
};

// Packs the key's first 16 characters into four little-endian words, as Load32 does; the casts
// through uint8_t keep characters above 0x7f from sign-extending into the upper bits.
constexpr Key MakeKey() {
  Key key{};
  for (size_t i = 0; i < 4; ++i) {
    key.k[i] = static_cast<uint32_t>(static_cast<uint8_t>(kLogCipherKey[4 * i])) |
               static_cast<uint32_t>(static_cast<uint8_t>(kLogCipherKey[4 * i + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(kLogCipherKey[4 * i + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(kLogCipherKey[4 * i + 3])) << 24;
  }
  return key;
}

constexpr Key kKey = MakeKey();

}  // namespace

void TeaEncipherBlock(uint8_t* block) {
  uint32_t y = Load32(block);
  uint32_t z = Load32(block + 4);
  uint32_t sum = 0;
  for (int i = 0; i < kLogCipherCycles; ++i) {
    sum += kTeaDelta;
    y += ((z << 4) + kKey.k[0]) ^ (z + sum) ^ ((z >> 5) + kKey.k[1]);
    z += ((y << 4) + kKey.k[2]) ^ (y + sum) ^ ((y >> 5) + kKey.k[3]);
  }
  Store32(block, y);
  Store32(block + 4, z);
}

void TeaDecipherBlock(uint8_t* block) {
  uint32_t y = Load32(block);
  uint32_t z = Load32(block + 4);
  // Starts sum where encipherment ends (delta times the cycle count, wrapping modulo 2^32), so
  // each round undoes z and then y in the reverse order of TeaEncipherBlock.
  uint32_t sum = kTeaDelta * static_cast<uint32_t>(kLogCipherCycles);
  for (int i = 0; i < kLogCipherCycles; ++i) {
    z -= ((y << 4) + kKey.k[2]) ^ (y + sum) ^ ((y >> 5) + kKey.k[3]);
    y -= ((z << 4) + kKey.k[0]) ^ (z + sum) ^ ((z >> 5) + kKey.k[1]);
    sum -= kTeaDelta;
  }
  Store32(block, y);
  Store32(block + 4, z);
}

void TeaEncipherWholeBlocks(uint8_t* data, size_t size) {
  // Example: size 20 enciphers bytes 0-7 and 8-15; at i = 16, 24 > 20 ends the loop, leaving the
  // last 4 bytes as they were.
  for (size_t i = 0; i + kTeaBlockBytes <= size; i += kTeaBlockBytes) TeaEncipherBlock(data + i);
}

void TeaDecipherWholeBlocks(uint8_t* data, size_t size) {
  for (size_t i = 0; i + kTeaBlockBytes <= size; i += kTeaBlockBytes) TeaDecipherBlock(data + i);
}
