/*
 * Generates the reproducible test content and checks files against it: each 8-byte word of the
 * stream is SplitMix64 of its word index mixed with the seed, and byte k of a word is its
 * little-endian byte k. DeterministicBytes produces any slice of that stream,
 * WriteDeterministicFile writes a prefix in chunks, FirstMismatch compares a file with the stream
 * chunk by chunk, and the MD5 helpers hash bytes or a file through OpenSSL's EVP interface.
 */
#include "tests/support/deterministic_content.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace mdtest {
namespace {

// 1 MiB (1048576 bytes), the buffer size for writing, hashing and comparing, so memory use stays
// fixed however large the file is.
constexpr uint64_t kChunk = 1 << 20;

uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Byte `offset` of the stream: little-endian byte (offset % 8) of SplitMix64(seed*K ^ word).
uint8_t ByteAt(uint64_t word_value, uint64_t offset) {
  return static_cast<uint8_t>(word_value >> (8 * (offset % 8)));
}

// With seed 0 the product is 0, so word w is simply SplitMix64(w).
uint64_t WordValue(uint64_t seed, uint64_t word) {
  return SplitMix64(word ^ (seed * 0xD1B54A32D192ED03ull));
}

// Two digits per byte, high nibble first: 0xA5 becomes "a5".
std::string HexOf(const unsigned char* digest, unsigned int length) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Deleter for unique_ptr, so the digest context is freed on every return path.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string DeterministicBytes(uint64_t offset, uint64_t size, uint64_t seed) {
  std::string out(size, '\0');
  // No position reaches ~0 when divided by 8, so the first byte always computes its word.
  uint64_t cached_word = ~0ull, cached_value = 0;
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t pos = offset + i;
    // Example: offset 5, size 6 covers positions 5..10: word 0 gives bytes 5-7 and word 1 gives
    // bytes 0-2, so only two WordValue calls are made.
    if (pos / 8 != cached_word) {
      cached_word = pos / 8;
      cached_value = WordValue(seed, cached_word);
    }
    out[i] = static_cast<char>(ByteAt(cached_value, pos));
  }
  return out;
}

void WriteDeterministicFile(const std::filesystem::path& path, uint64_t size, uint64_t seed) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Each chunk is asked for at its own offset, so the file equals one DeterministicBytes(0, size)
  // call; a failed stream ends the loop and the check after close reports it.
  for (uint64_t done = 0; out && done < size;) {
    const uint64_t n = std::min(kChunk, size - done);
    const std::string chunk = DeterministicBytes(done, n, seed);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    done += n;
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return HexOf(digest, length);
}

std::string FileMd5Hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives "", which no digest equals.
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::string buffer(kChunk, '\0');
  // The last read comes up short and sets eof; its partial block is still hashed through gcount
  // before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return HexOf(digest, length);
}

int64_t FirstMismatch(const std::filesystem::path& path, uint64_t size, uint64_t seed) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened counts as differing at offset 0.
  if (!in) return 0;
  std::string buffer(kChunk, '\0');
  uint64_t done = 0;
  while (done < size) {
    // Reads never go past `size`, so extra trailing bytes are caught only by the peek after the
    // loop.
    in.read(buffer.data(), static_cast<std::streamsize>(std::min(kChunk, size - done)));
    const auto got = static_cast<uint64_t>(in.gcount());
    const std::string expected = DeterministicBytes(done, got, seed);
    for (uint64_t i = 0; i < got; ++i)
      if (buffer[i] != expected[i]) return static_cast<int64_t>(done + i);
    done += got;
    // Example: a 10-byte file checked against size 16 compares 10 bytes, then the next read gets
    // 0, and 10 is returned.
    if (got == 0) return static_cast<int64_t>(done);  // file shorter than expected
  }
  if (in.peek() != std::char_traits<char>::eof()) return static_cast<int64_t>(size);  // longer
  return -1;
}

}  // namespace mdtest
