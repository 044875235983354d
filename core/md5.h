// MD5 digests (RFC 1321) of memory blocks and files, and their lowercase hexadecimal text.
// An MD5 object belongs to one thread. The file digest publishes its progress through two
// process-wide values that the installer window reads from the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Size of the file being digested; set by the caller before the file digest starts. 0 turns
// progress reporting off.
extern std::atomic<int64_t> g_md5FileTotalSize;
// Progress of the file digest in percent (0..100), written after every chunk.
extern std::atomic<int32_t> g_md5FilePercent;

class MD5 {
 public:
  static constexpr size_t kDigestBytes = 16;
  static constexpr size_t kHexChars = 32;
  static constexpr size_t kFileChunkBytes = 1024;

  MD5();
  // Digest of a memory block: one update, then finalize.
  MD5(const void* data, size_t length);
  // Digest of an open stream read to its end in 1024-byte chunks, updating the progress values.
  // Takes ownership of |file| and closes it. A null stream gives an unfinalized object.
  explicit MD5(FILE* file);

  // Feeds input. After finalize, writes a complaint to standard error and ignores the input.
  void update(const void* data, size_t length);
  // Pads and completes the digest; a second call complains on standard error.
  void finalize();
  // The 32 lowercase hex characters; empty (with a complaint on standard error) before
  // finalize.
  std::string hex_digest() const;
  // Writes the 32 hex characters and a NUL into |out| (at least 33 wide characters). Writes
  // nothing and returns false if not finalized or |capacity| is too small.
  bool hex_digest(wchar_t* out, size_t capacity) const;
  // The 16 digest bytes, or null before finalize.
  const uint8_t* raw_digest() const { return finalized_ ? digest_ : nullptr; }
  bool finalized() const { return finalized_; }

 private:
  void Transform(const uint8_t* block);

  uint32_t state_[4];
  uint32_t count_[2];  // bits taken, low word first
  uint8_t buffer_[64];
  uint8_t digest_[kDigestBytes];
  bool finalized_ = false;
};

// Lowercase hex text of |length| bytes, two characters per byte.
std::string HexLower(const void* data, size_t length);
// The MD5 of |bytes| as 32 lowercase hex characters.
std::string Md5Hex(std::string_view bytes);
