// The block cipher of the log file: TEA reduced to 8 cycles, keyed by a fixed key. Pure
// functions on one 8-byte block (two little-endian 32-bit words); any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kLogCipherKey[] = "HtRibPax30917528";
inline constexpr int kLogCipherCycles = 8;
inline constexpr uint32_t kTeaDelta = 0x9E3779B9u;
inline constexpr size_t kTeaBlockBytes = 8;

// Enciphers the 8 bytes at |block| in place.
void TeaEncipherBlock(uint8_t* block);
// Reverses TeaEncipherBlock in place.
void TeaDecipherBlock(uint8_t* block);
// Enciphers (or deciphers) every whole 8-byte block of |size| bytes; the tail stays as it is.
void TeaEncipherWholeBlocks(uint8_t* data, size_t size);
void TeaDecipherWholeBlocks(uint8_t* data, size_t size);
