// Build-time helper of md_resources:
//   md_resource_tool strings IN.txt OUT.bin   string table image from "id<TAB>text" lines
//   md_resource_tool empty-zip OUT.zip        an archive without entries
// The string table image is a sequence of blocks: 16-bit block number (id / 16 + 1), 32-bit
// byte count, then 16 entries of a 16-bit length and that many UTF-16LE units (all LE).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Must match the reader in platform/resources.cc: 16 entries per block, entry = id % 16.
constexpr uint32_t kStringsPerBlock = 16;
// Largest id accepted; its block number, 0xFFFF / 16 + 1 = 4096, fits the 16-bit block field.
constexpr uint32_t kMaxId = 0xFFFF;

// Little-endian: low byte first, as ReadU16 reads it.
void PutU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Decodes UTF-8 into UTF-16 units; false on malformed input.
bool Utf8ToUtf16(const std::string& in, std::vector<uint16_t>* out) {
  // The lead byte selects a sequence length and its payload bits; each continuation byte adds 6
  // bits. E4 B8 AD gives (4 << 12) | (0x38 << 6) | 0x2D = 0x4E2D.
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    uint32_t cp = 0;
    size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else return false;
    if (i + len > in.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<uint8_t>(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    i += len;
    // Code points above the BMP become a surrogate pair: 0x1F600 - 0x10000 = 0xF600, giving D800 +
    // 0x3D = D83D and DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<uint16_t>(cp));
    }
  }
  return true;
}

// Success is judged by the stream state once the write has been issued.
bool WriteFile(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Returns 0 on success and 1 on any unreadable input, malformed line or failed write, reporting
// the line number for a malformed line.
int MakeStringTable(const char* in_path, const char* out_path) {
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << in_path << "\n";
    return 1;
  }
  // An ordered map: a later line with the same id replaces the earlier text, and ids come out
  // ascending.
  std::map<uint32_t, std::vector<uint16_t>> strings;
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    // Strips the CR of CRLF files, then skips blank lines and lines that begin with '#'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    unsigned long id = 0;
    std::vector<uint16_t> units;
    try {
      // A parse failure becomes kMaxId + 1, so the single range check below rejects it. Without a
      // tab, substr takes the whole line, and the tab check below rejects it.
      id = std::stoul(line.substr(0, tab));
    } catch (...) {
      id = kMaxId + 1;
    }
    if (tab == std::string::npos || id > kMaxId || !Utf8ToUtf16(line.substr(tab + 1), &units) ||
        units.size() > 0xFFFF) {
      std::cerr << in_path << ":" << line_no << ": expected <id><TAB><UTF-8 text>\n";
      return 1;
    }
    strings[static_cast<uint32_t>(id)] = std::move(units);
  }
  std::map<uint32_t, std::string> blocks;
  // Creates an empty body for each block that holds at least one id: ids 1, 2 and 40 give blocks 1
  // and 3.
  for (const auto& [id, units] : strings) blocks[id / kStringsPerBlock + 1];
  std::string image;
  for (auto& [number, body] : blocks) {
    // Every block holds all 16 entries, with a zero length for an absent id, so the reader can
    // reach entry i by stepping over i entries.
    for (uint32_t entry = 0; entry < kStringsPerBlock; ++entry) {
      auto it = strings.find((number - 1) * kStringsPerBlock + entry);
      const size_t count = it == strings.end() ? 0 : it->second.size();
      PutU16(body, static_cast<uint32_t>(count));
      for (size_t u = 0; u < count; ++u) PutU16(body, it->second[u]);
    }
    PutU16(image, number);
    // The 32-bit byte count is written as two 16-bit halves, low half first, which is the
    // little-endian form ReadU32 reads back.
    PutU16(image, static_cast<uint32_t>(body.size() & 0xFFFF));
    PutU16(image, static_cast<uint32_t>(body.size() >> 16));
    image += body;
  }
  return WriteFile(out_path, image) ? 0 : 1;
}

int MakeEmptyZip(const char* out_path) {
  // End-of-central-directory record alone: signature, then 18 zero bytes.
  std::string eocd("PK\x05\x06", 4);
  eocd.append(18, '\0');
  return WriteFile(out_path, eocd) ? 0 : 1;
}

}  // namespace

// Exit codes: 0 on success, 1 when a command fails, 2 for a wrong command or argument count.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "strings" && argc == 4) return MakeStringTable(argv[2], argv[3]);
  if (command == "empty-zip" && argc == 3) return MakeEmptyZip(argv[2]);
  std::cerr << "usage: md_resource_tool strings IN.txt OUT.bin | empty-zip OUT.zip\n";
  return 2;
}
