/*
 * Computes MD5 digests incrementally. The constructors set the chaining state. update adds the
 * input's bit count to count_, gathers bytes in buffer_ until a 64-byte block is full, runs
 * Transform on it, and feeds whole blocks straight from the caller's memory. finalize pads,
 * appends the 64-bit bit count and stores the state little-endian into digest_. Calls must go
 * update any number of times, finalize once, then the digest readers; finalized_ turns away later
 * input. The FILE constructor reads its stream in chunks and publishes progress through two
 * process-wide atomics.
 */
#include "core/md5.h"

#include <bit>
#include <cstring>
#include <iostream>

// Loaded once per chunk by the file constructor, so a change takes effect at the next chunk.
std::atomic<int64_t> g_md5FileTotalSize{0};
std::atomic<int32_t> g_md5FilePercent{0};

namespace {

// MD5 works on 64-byte blocks; buffer_ holds the start of a block still being filled.
constexpr size_t kBlockBytes = 64;
constexpr size_t kLengthOffset = 56;  // where the bit count goes in the last block
constexpr int kPercentMax = 100;

// Reads a 32-bit word stored little-endian whatever the host order; memcpy avoids an unaligned
// load from a caller's buffer.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Inverse of Load32: writes |v| as four little-endian bytes, the order both the digest bytes and
// the length field use.
inline void Store32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Every shift count passed in Transform lies between 4 and 23, so neither shift here reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// The four words are the standard MD5 starting state; count_ and both buffers start at zero, as
// for an empty message.
MD5::MD5() {
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  count_[0] = count_[1] = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
}

MD5::MD5(const void* data, size_t length) : MD5() {
  update(data, length);
  finalize();
}

MD5::MD5(FILE* file) : MD5() {
  // A null stream returns before any reading, so the object stays unfinalized: hex_digest returns
  // empty and raw_digest null.
  if (!file) return;
  uint8_t chunk[kFileChunkBytes];
  int64_t done = 0;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    // fread returns 0 both at end of file and on a read error, so either ends the loop and the
    // digest covers the bytes read so far.
    if (got == 0) break;
    update(chunk, got);
    done += static_cast<int64_t>(got);
    const int64_t total = g_md5FileTotalSize.load(std::memory_order_relaxed);
    // With a total of 4096, the first 1024-byte chunk gives 1024 * 100 / 4096 = 25 percent; the
    // cap holds a file that grew past the announced size at 100.
    if (total > 0) {
      int64_t percent = done * kPercentMax / total;
      if (percent > kPercentMax) percent = kPercentMax;
      g_md5FilePercent.store(static_cast<int32_t>(percent), std::memory_order_relaxed);
    }
  }
  // The stream is closed here, so the caller must neither use nor close it afterwards.
  std::fclose(file);
  finalize();
}

void MD5::update(const void* data, size_t length) {
  if (finalized_) {
    std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
    return;
  }
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Bytes already waiting in buffer_: the bit count divided by 8, modulo 64. After 70 bytes
  // count_[0] is 560, giving index 6.
  size_t index = (count_[0] >> 3) & 0x3F;
  // The count is one 64-bit sum split over two words; it wraps modulo 2^64, like MD5's length
  // field.
  const uint64_t bits =
      (static_cast<uint64_t>(count_[1]) << 32 | count_[0]) + (static_cast<uint64_t>(length) << 3);
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);

  const size_t space = kBlockBytes - index;
  size_t i = 0;
  // Example: index 6 and length 100 give space 58. Those 58 bytes complete the buffered block, no
  // further whole block fits, and the last 42 bytes go to buffer_ at offset 0, matching 106 mod
  // 64.
  if (length >= space) {
    if (index) {
      std::memcpy(buffer_ + index, input, space);
      Transform(buffer_);
      i = space;
    }
    // Whole blocks are transformed in place from the input, without copying.
    for (; i + kBlockBytes <= length; i += kBlockBytes) Transform(input + i);
    index = 0;
  }
  if (i < length) std::memcpy(buffer_ + index, input + i, length - i);
}

void MD5::finalize() {
  if (finalized_) {
    std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
    return;
  }
  // The bit count is captured before padding because the two updates below raise it.
  uint8_t bits[8];
  Store32(bits, count_[0]);
  Store32(bits + 4, count_[1]);
  // Only the first byte is 0x80; the rest of the static array is zero.
  static const uint8_t kPadding[kBlockBytes] = {0x80};
  const size_t index = (count_[0] >> 3) & 0x3F;
  // Padding brings the length to 56 mod 64 so that the 8 length bytes end a block. Index 0 pads 56
  // bytes; index 60 pads 60 to reach 120, and the length then ends at 128.
  const size_t pad =
      index < kLengthOffset ? kLengthOffset - index : kBlockBytes + kLengthOffset - index;
  update(kPadding, pad);
  update(bits, sizeof bits);
  for (size_t i = 0; i < 4; ++i) Store32(digest_ + 4 * i, state_[i]);
  // Clears the buffered input; digest_ keeps the result.
  std::memset(buffer_, 0, sizeof buffer_);
  // Set only after the padding updates, because update refuses input once finalized_ is true.
  finalized_ = true;
}

std::string MD5::hex_digest() const {
  if (!finalized_) {
    std::cerr << "MD5::hex_digest:  Can't get digest if you haven't "
              << "finalized the digest!" << std::endl;
    return std::string();
  }
  return HexLower(digest_, kDigestBytes);
}

bool MD5::hex_digest(wchar_t* out, size_t capacity) const {
  // The output needs room for 32 digits and the terminating NUL.
  if (!finalized_ || !out || capacity < kHexChars + 1) return false;
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (size_t i = 0; i < kDigestBytes; ++i) {
    out[2 * i] = kDigits[digest_[i] >> 4];
    out[2 * i + 1] = kDigits[digest_[i] & 0xF];
  }
  out[kHexChars] = L'\0';
  return true;
}

// The four rounds of RFC 1321, unrolled.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One MD5 step adds the round function, message word and constant to |a|, rotates, then adds |b|.
// It expands to two statements, so it is only used as a whole statement.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  (a) += f((b), (c), (d)) + (x) + (ac);   \
  (a) = Rotl((a), (s)) + (b)

// Processes one 64-byte block. It loads sixteen little-endian words and runs four rounds of
// sixteen steps, each round with its own function, word order and shifts. It then adds the result
// into state_, which carries the chain to the next block.
void MD5::Transform(const uint8_t* block) {
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t x[16];
  for (size_t i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);

  MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478u);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756u);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070dbu);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceeeu);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0fafu);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62au);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613u);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501u);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8u);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7afu);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1u);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7beu);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122u);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193u);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438eu);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821u);

  MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562u);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340u);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51u);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aau);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105du);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453u);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681u);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8u);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6u);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6u);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87u);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14edu);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905u);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8u);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9u);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8au);

  MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942u);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681u);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122u);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380cu);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44u);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9u);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60u);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70u);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6u);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fau);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085u);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05u);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039u);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5u);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8u);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665u);

  MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244u);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97u);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7u);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039u);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3u);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92u);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47du);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1u);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4fu);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0u);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314u);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1u);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82u);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235u);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bbu);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391u);

  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// Each byte gives its high nibble first: 0x3A becomes "3a".
std::string HexLower(const void* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out(2 * length, '\0');
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  return out;
}

// Builds a temporary digest of the bytes and returns its hex text.
std::string Md5Hex(std::string_view bytes) { return MD5(bytes.data(), bytes.size()).hex_digest(); }
