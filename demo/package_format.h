// Layout of the stand-in installer package: the installer program itself, then an archive of
// the files it installs, then filler bytes up to the requested package size, then a fixed
// trailer. Shared by the packer (build time) and the installer (reading its own file).
//
//   [program][archive][filler][trailer]
//   archive := entry*            entry := u32 name_length, name (UTF-8, '/' separated),
//                                         u32 mode, u64 data_length, data
//   trailer := magic[8] "KXPKG001", u64 archive_offset, u64 archive_length,
//              u64 entry_count            (all integers little-endian)
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace demo {

inline constexpr char kPackageMagic[8] = {'K', 'X', 'P', 'K', 'G', '0', '0', '1'};
inline constexpr uint64_t kTrailerSize = 32;
inline constexpr uint64_t kMaxEntryNameLength = 4096;

inline void PutLe(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline uint64_t GetLe(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

}  // namespace demo
