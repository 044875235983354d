// Build-time packer of the stand-in installer package: appends the launcher files to the
// installer program, pads the result to the requested size and writes the package's size and
// MD5 beside it for the configuration server.
//
// usage: demo_pack --program FILE --out FILE --size BYTES --version V --info-base PATH
//                  [--file NAME=SOURCE]... [--text NAME=CONTENT]...
// Writes OUT, PATH.ini and PATH.json. Fails when the files do not fit in BYTES.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demo/package_format.h"

namespace {

// One packed file: its name inside the install directory, its permission bits and its contents.
struct Entry {
  std::string name;
  uint32_t mode;
  std::string data;
};

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  // Any execute bit (owner, group or other) gives 0755. Everything else, including a failed stat,
  // gives 0644.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) ? 0755 : 0644;
}

// Filler that does not compress, so the package costs its full size on the wire.
void AppendFiller(std::string* out, uint64_t size) {
  // Xorshift with a fixed seed, so the same size always gives the same filler and therefore the
  // same MD5.
  uint64_t x = 0x2545F4914F6CDD1Dull;
  out->reserve(out->size() + size);
  for (uint64_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The last block is cut short. For example, size 13 emits one full 8-byte word and then the
    // low 5 bytes of the next one.
    for (int b = 0; b < 8 && i + b < size; ++b) out->push_back(static_cast<char>(x >> (8 * b)));
  }
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so byte 0xA3 becomes "a3". MD5 gives 16 bytes, which makes 32
    // characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  // Readers of |path| see either the old file or the whole new one, because it appears only
  // through the rename.
  const std::string staging = path + ".tmp";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(staging.c_str(), path.c_str()) == 0;
}

int Fail(const std::string& message) {
  std::cerr << "demo_pack: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program, out, version, info_base;
  uint64_t size = 0;
  std::vector<Entry> entries;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--program") program = value;
    else if (key == "--out") out = value;
    else if (key == "--size") size = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "--version") version = value;
    else if (key == "--info-base") info_base = value;
    else if (key == "--file" || key == "--text") {
      const auto eq = value.find('=');
      if (eq == std::string::npos) return Fail("expected NAME=VALUE after " + key);
      // The name ends at the first '=', so "a=b=c" gives the name "a" and the content "b=c".
      Entry e{value.substr(0, eq), 0644, ""};
      if (key == "--text") {
        e.data = value.substr(eq + 1);
      } else {
        const std::string source = value.substr(eq + 1);
        if (!ReadWhole(source, &e.data)) return Fail("cannot read " + source);
        e.mode = ModeOf(source);
      }
      entries.push_back(std::move(e));
    } else {
      return Fail("unknown option " + key);
    }
  }
  if (program.empty() || out.empty() || info_base.empty()) return Fail("missing options");

  std::string package;
  if (!ReadWhole(program, &package)) return Fail("cannot read " + program);
  // The archive starts right after the program bytes. The installer finds it through this offset,
  // stored in the trailer.
  const uint64_t archive_offset = package.size();
  // Each record is a 4-byte name length, the name, a 4-byte mode, an 8-byte data length and the
  // data, all little-endian. This is the layout the installer walks.
  for (const auto& e : entries) {
    demo::PutLe(&package, e.name.size(), 4);
    package += e.name;
    demo::PutLe(&package, e.mode, 4);
    demo::PutLe(&package, e.data.size(), 8);
    package += e.data;
  }
  const uint64_t archive_length = package.size() - archive_offset;
  // For example, a 1000-byte program with one entry "a" of 5 bytes needs 1000 + 22 bytes plus the
  // trailer. The filler then makes the package exactly |size| bytes.
  const uint64_t needed = package.size() + demo::kTrailerSize;
  if (size < needed)
    return Fail("the package needs at least " + std::to_string(needed) + " bytes, asked for " +
                std::to_string(size));
  // The filler sits between the archive and the trailer and is skipped by the installer, which
  // reads only offset..offset+length.
  AppendFiller(&package, size - needed);
  package.append(demo::kPackageMagic, sizeof demo::kPackageMagic);
  demo::PutLe(&package, archive_offset, 8);
  demo::PutLe(&package, archive_length, 8);
  demo::PutLe(&package, entries.size(), 8);

  // The hash covers the finished package, trailer included, so it matches the file as written.
  const std::string md5 = Md5Hex(package);
  // Without a '/', npos + 1 wraps to 0 and the whole path is kept.
  const std::string file_name = out.substr(out.find_last_of('/') + 1);
  if (!WriteWhole(out, package)) return Fail("cannot write " + out);
  // Makes the package executable, since the installer runs by reading its own image.
  chmod(out.c_str(), 0755);
  const std::string ini = "[Package]\nFile=" + file_name +
                          "\nSize=" + std::to_string(package.size()) + "\nMD5=" + md5 +
                          "\nVersion=" + version + "\n";
  const std::string json = "{\"file\": \"" + file_name +
                           "\", \"size\": " + std::to_string(package.size()) + ", \"md5\": \"" +
                           md5 + "\", \"version\": \"" + version + "\"}\n";
  if (!WriteWhole(info_base + ".ini", ini) || !WriteWhole(info_base + ".json", json))
    return Fail("cannot write the package information");
  return 0;
}
