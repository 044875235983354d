// DES block cipher (encryption direction) with PKCS #7 padding in ECB mode, as the analytics
// service enciphers its event lines. A key schedule is built once and then only read; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class DesKeySchedule {
 public:
  static constexpr size_t kBlockBytes = 8;
  static constexpr size_t kKeyBytes = 8;
  static constexpr size_t kRounds = 16;

  // Builds the 16 round subkeys from an 8-byte key; the parity bit of each key byte is
  // ignored. A key of another length is cut or padded with zero bytes to 8.
  explicit DesKeySchedule(std::string_view key);

  // Enciphers one 8-byte block (big-endian bit order, as the standard numbers the bits).
  uint64_t EncryptBlock(uint64_t block) const;

  // Pads `plain` to a multiple of 8 with n bytes of value n (1 <= n <= 8, so an exact
  // multiple gains a whole block) and enciphers every block on its own. The result is
  // (length / 8 + 1) * 8 bytes long.
  std::string EncryptEcbPkcs7(std::string_view plain) const;

 private:
  std::array<uint64_t, kRounds> subkeys_{};  // 48 bits each, in the low bits
};

// Uppercase hexadecimal text of bytes, two characters per byte.
std::string HexUpper(std::string_view bytes);
