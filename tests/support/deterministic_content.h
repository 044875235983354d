// Test file contents that are reproducible from (size, seed) and position-dependent: every
// 8-byte word depends on its offset, so a block written at the wrong place or twice shows up as
// a mismatch. The python servers of this folder generate the same bytes. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mdtest {

// The `size` bytes starting at `offset` of the content stream for `seed`.
std::string DeterministicBytes(uint64_t offset, uint64_t size, uint64_t seed = 0);

// Writes the first `size` bytes of the stream for `seed` to `path` (parents created); throws on
// failure. Large sizes are written in chunks.
void WriteDeterministicFile(const std::filesystem::path& path, uint64_t size, uint64_t seed = 0);

// Lower-case hex MD5 of a byte string / of a file's content (empty string when unreadable).
std::string Md5Hex(std::string_view bytes);
std::string FileMd5Hex(const std::filesystem::path& path);

// Offset of the first byte where the file at `path` differs from the stream for (size, seed),
// or -1 when the file is exactly that content (a wrong length counts as a difference at the
// shorter length).
int64_t FirstMismatch(const std::filesystem::path& path, uint64_t size, uint64_t seed = 0);

}  // namespace mdtest
