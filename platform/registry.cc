// Hive files: a small line format of our own, UTF-8.
//   [Software\KelmoLauncher]
//   "InstPath"=sz:"D:\\Games\\Kelmo"
//   "Count"=dword:0000002a
//   "Blob"=binary:00ff10
// Strings escape backslash, quote and control characters; lines that do not parse are dropped.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/world.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The directory under WorldRoot() that holds both hive files and their lock files.
constexpr const char* kRegistryDir = "registry";
constexpr const char* kHeader = "; mini_downloader registry hive, version 1";

// One named value. Serialize writes only the field that matches its type.
struct Value {
  std::wstring name;
  RegType type = RegType::kSz;
  std::wstring text;    // kSz, kExpandSz
  std::string bytes;    // kBinary
  uint64_t number = 0;  // kDword, kQword
};

// Keys do not nest in memory. Each key has its full normalized path, and subkeys are found by path
// prefix.
struct Key {
  std::wstring path;
  std::vector<Value> values;
};

using Hive = std::vector<Key>;

// Serialises writers of this process; the lock file serialises processes.
std::mutex g_hive_mutex;

// Any root other than CurrentUser uses the system hive.
fs::path HivePath(RegRoot root) {
  return WorldRoot() / kRegistryDir / (root == RegRoot::CurrentUser ? "user.reg" : "system.reg");
}

// "\\Software\\\\X\\" -> "Software\X".
std::wstring NormalizeKey(std::wstring_view key) {
  // Case is kept here. Lookups compare without regard to case instead.
  std::wstring out;
  for (wchar_t c : key) {
    if (c == L'/') c = L'\\';  // not a separator in the registry, but never meant as a name here
    if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

std::string Escape(std::wstring_view text) {
  std::string out;
  // Escaping works on UTF-8 bytes. Bytes of 0x80 and above are not below 0x20 as unsigned values,
  // so non-ASCII text passes through unchanged.
  for (char c : WideToUtf8(text)) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Other control bytes become \x and two hex digits; for example, a tab becomes "\x09".
      // ReadQuoted turns them back.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted, escaped string at `*pos`; advances past the closing quote.
bool ReadQuoted(std::string_view line, size_t* pos, std::wstring* out) {
  size_t i = *pos;
  // On failure, *pos and *out are left as they were, and the caller drops the line.
  if (i >= line.size() || line[i] != '"') return false;
  std::string bytes;
  for (++i; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      *out = Utf8ToWide(bytes);
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      bytes += c;
      continue;
    }
    // A backslash as the last character leaves the string unterminated.
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 'x': {
        if (i + 2 >= line.size()) return false;
        int hi = HexDigit(line[i + 1]), lo = HexDigit(line[i + 2]);
        if (hi < 0 || lo < 0) return false;
        bytes += char(hi * 16 + lo);
        i += 2;
        break;
      }
      default: bytes += line[i];
    }
  }
  return false;
}

bool ParseValue(std::string_view line, Value* v) {
  size_t pos = 0;
  if (!ReadQuoted(line, &pos, &v->name)) return false;
  if (pos >= line.size() || line[pos] != '=') return false;
  const std::string_view rest = line.substr(pos + 1);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view type = rest.substr(0, colon);
  const std::string_view data = rest.substr(colon + 1);
  if (type == "sz" || type == "expand_sz") {
    v->type = type == "sz" ? RegType::kSz : RegType::kExpandSz;
    size_t p = 0;
    // Nothing may follow the closing quote, so a value line with trailing text is dropped.
    return ReadQuoted(data, &p, &v->text) && p == data.size();
  }
  if (type == "dword" || type == "qword") {
    v->type = type == "dword" ? RegType::kDword : RegType::kQword;
    // The digit limits keep a dword within 32 bits and a qword within 64, so building the number
    // up never overflows.
    if (data.empty() || data.size() > (type == "dword" ? 8u : 16u)) return false;
    v->number = 0;
    for (char c : data) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v->number = v->number * 16 + uint64_t(d);
    }
    return true;
  }
  if (type == "binary") {
    v->type = RegType::kBinary;
    // An odd number of digits is rejected. "binary:" with no digits is a valid empty value.
    if (data.size() % 2 != 0) return false;
    for (size_t i = 0; i < data.size(); i += 2) {
      const int hi = HexDigit(data[i]), lo = HexDigit(data[i + 1]);
      if (hi < 0 || lo < 0) return false;
      v->bytes += char(hi * 16 + lo);
    }
    return true;
  }
  return false;
}

Hive Load(RegRoot root) {
  Hive hive;
  // A missing hive opens nothing, so getline fails at once and the result is an empty hive, in
  // which every key reads as absent.
  std::ifstream in(HivePath(root), std::ios::binary);
  std::string line;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t pos = 1;
      std::wstring path;
      // A header must be exactly '[', a quoted path and ']'. A malformed header clears current, so
      // its values are dropped instead of being added to the key above.
      if (!ReadQuoted(line, &pos, &path) || pos + 1 != line.size() || line[pos] != ']') {
        current = nullptr;
        continue;
      }
      hive.push_back(Key{NormalizeKey(path), {}});
      // The pointer is used only until the next push_back, which is also where it gets replaced,
      // so vector growth never leaves it stale.
      current = &hive.back();
      continue;
    }
    Value v;
    if (current && ParseValue(line, &v)) current->values.push_back(std::move(v));
  }
  return hive;
}

std::string Serialize(const Hive& hive) {
  std::string out = std::string(kHeader) + "\n";
  char buf[32];
  for (const Key& key : hive) {
    out += "\n[\"" + Escape(key.path) + "\"]\n";
    for (const Value& v : key.values) {
      out += "\"" + Escape(v.name) + "\"=";
      switch (v.type) {
        case RegType::kSz: out += "sz:\"" + Escape(v.text) + "\""; break;
        case RegType::kExpandSz: out += "expand_sz:\"" + Escape(v.text) + "\""; break;
        case RegType::kDword:
          // A dword is written as exactly 8 digits: the low 32 bits of number.
          std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(v.number));
          out += buf;
          break;
        case RegType::kQword:
          std::snprintf(buf, sizeof buf, "qword:%016llx",
                        static_cast<unsigned long long>(v.number));
          out += buf;
          break;
        case RegType::kBinary:
        // kNone is written with the binary tag, so it reads back as kBinary.
        case RegType::kNone:
          out += "binary:";
          for (unsigned char c : v.bytes) {
            std::snprintf(buf, sizeof buf, "%02x", unsigned(c));
            out += buf;
          }
          break;
      }
      out += "\n";
    }
  }
  return out;
}

Key* FindKey(Hive& hive, std::wstring_view path) {
  for (Key& k : hive) {
    // Paths are compared whole. If two keys share a path, the first one is found.
    if (EqualsIgnoreCase(k.path, path)) return &k;
  }
  return nullptr;
}

Value* FindValue(Key& key, std::wstring_view name) {
  for (Value& v : key.values) {
    if (EqualsIgnoreCase(v.name, name)) return &v;
  }
  return nullptr;
}

// Creates `path` and every key above it; returns the key.
Key& EnsureKey(Hive& hive, const std::wstring& path) {
  // Steps through each backslash. For "A\B\C", the prefixes "A", "A\B" and "A\B\C" are each added
  // when missing, so parents always exist. The last prefix is path itself, so the FindKey below
  // always succeeds.
  size_t pos = 0;
  for (;;) {
    pos = path.find(L'\\', pos);
    const std::wstring prefix = path.substr(0, pos);
    if (!FindKey(hive, prefix)) hive.push_back(Key{prefix, {}});
    if (pos == std::wstring::npos) break;
    ++pos;
  }
  return *FindKey(hive, path);
}

// Runs `edit` on the hive under the process and file locks and stores the result atomically
// when `edit` returns true.
template <class Edit>
bool Modify(RegRoot root, Edit edit) {
  // The mutex covers threads of this process, and flock covers other processes. The lock lives on
  // its own file because every write replaces the hive by rename, and a lock held on a replaced
  // file would not block the next writer.
  std::lock_guard<std::mutex> guard(g_hive_mutex);
  const fs::path path = HivePath(root);
  std::error_code ec;
  // An error here is not reported directly. Opening the lock file below then fails and sets the
  // error.
  fs::create_directories(path.parent_path(), ec);
  const std::string lock_path = path.string() + ".lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct LockFd {
    int fd;
    ~LockFd() { ::close(fd); }  // releases the flock
  } lock{lock_fd};
  // flock is retried only when a signal interrupts the wait.
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  // The hive is loaded again under both locks, so edit works on the latest stored content.
  Hive hive = Load(root);
  // When edit returns false, the file is not touched and the error that edit set remains.
  if (!edit(hive)) return false;

  const std::string temp = path.string() + ".tmp" + std::to_string(::getpid());
  const std::string bytes = Serialize(hive);
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  // Each step runs even after an earlier one failed, so the file is always closed.
  ok = std::fclose(f) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    SetLastErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool ValidKey(const std::wstring& key) {
  // Rejects a path that normalizes to nothing, such as "" or "\\", so no value or key can be
  // stored at the bare root.
  if (!key.empty()) return true;
  SetLastError(kErrorInvalidParameter);
  return false;
}

// The value, or nothing with kErrorFileNotFound.
std::optional<Value> Get(RegRoot root, std::wstring_view key, std::wstring_view name) {
  // Reads take no lock. Since a write replaces the whole file by rename, a reader sees either the
  // old content or the new.
  Hive hive = Load(root);
  Key* k = FindKey(hive, NormalizeKey(key));
  Value* v = k ? FindValue(*k, name) : nullptr;
  if (!v) {
    SetLastError(kErrorFileNotFound);
    return std::nullopt;
  }
  return *v;
}

bool Set(RegRoot root, std::wstring_view key, Value value) {
  const std::wstring path = NormalizeKey(key);
  if (!ValidKey(path)) return false;
  return Modify(root, [&](Hive& hive) {
    Key& k = EnsureKey(hive, path);
    if (Value* existing = FindValue(k, value.name)) {
      // The stored name keeps its existing spelling, while the type and the data are replaced, so
      // a dword written over a string leaves a dword.
      value.name = existing->name;
      *existing = std::move(value);
    } else {
      k.values.push_back(std::move(value));
    }
    return true;
  });
}

}  // namespace

std::optional<std::wstring> RegGetString(RegRoot root, std::wstring_view key,
                                         std::wstring_view name) {
  std::optional<Value> v = Get(root, key, name);
  if (!v) return std::nullopt;
  // An expand_sz value is returned as stored, with nothing expanded.
  if (v->type != RegType::kSz && v->type != RegType::kExpandSz) {
    SetLastError(kErrorUnsupportedType);
    return std::nullopt;
  }
  return v->text;
}

std::optional<uint32_t> RegGetDword(RegRoot root, std::wstring_view key, std::wstring_view name) {
  std::optional<Value> v = Get(root, key, name);
  if (!v) return std::nullopt;
  if (v->type != RegType::kDword) {
    SetLastError(kErrorUnsupportedType);
    return std::nullopt;
  }
  // Only kDword is accepted. A qword value gives kErrorUnsupportedType.
  return static_cast<uint32_t>(v->number);
}

std::optional<std::string> RegGetBinary(RegRoot root, std::wstring_view key,
                                        std::wstring_view name) {
  std::optional<Value> v = Get(root, key, name);
  if (!v) return std::nullopt;
  if (v->type != RegType::kBinary) {
    SetLastError(kErrorUnsupportedType);
    return std::nullopt;
  }
  return v->bytes;
}

RegType RegGetType(RegRoot root, std::wstring_view key, std::wstring_view name) {
  std::optional<Value> v = Get(root, key, name);
  // kNone means that the key or the value is missing.
  return v ? v->type : RegType::kNone;
}

bool RegSetString(RegRoot root, std::wstring_view key, std::wstring_view name,
                  std::wstring_view value) {
  Value v;
  v.name = name;
  v.type = RegType::kSz;
  v.text = value;
  return Set(root, key, std::move(v));
}

bool RegSetDword(RegRoot root, std::wstring_view key, std::wstring_view name, uint32_t value) {
  Value v;
  v.name = name;
  v.type = RegType::kDword;
  v.number = value;
  return Set(root, key, std::move(v));
}

bool RegSetBinary(RegRoot root, std::wstring_view key, std::wstring_view name,
                  std::string_view value) {
  Value v;
  v.name = name;
  v.type = RegType::kBinary;
  v.bytes = value;
  return Set(root, key, std::move(v));
}

bool RegCreateKey(RegRoot root, std::wstring_view key) {
  const std::wstring path = NormalizeKey(key);
  if (!ValidKey(path)) return false;
  // This check outside the locks skips a rewrite when the key already exists. If another writer
  // adds the key in between, EnsureKey adds nothing twice.
  if (RegKeyExists(root, path)) return true;
  return Modify(root, [&](Hive& hive) {
    EnsureKey(hive, path);
    return true;
  });
}

bool RegKeyExists(RegRoot root, std::wstring_view key) {
  Hive hive = Load(root);
  return FindKey(hive, NormalizeKey(key)) != nullptr;
}

std::vector<std::wstring> RegValueNames(RegRoot root, std::wstring_view key) {
  std::vector<std::wstring> names;
  Hive hive = Load(root);
  if (Key* k = FindKey(hive, NormalizeKey(key))) {
    for (const Value& v : k->values) names.push_back(v.name);
  }
  return names;
}

bool RegDeleteValue(RegRoot root, std::wstring_view key, std::wstring_view name) {
  const std::wstring path = NormalizeKey(key);
  return Modify(root, [&](Hive& hive) {
    Key* k = FindKey(hive, path);
    Value* v = k ? FindValue(*k, name) : nullptr;
    if (!v) {
      SetLastError(kErrorFileNotFound);
      return false;
    }
    // The index comes from the pointer's distance from the start of the vector.
    k->values.erase(k->values.begin() + (v - k->values.data()));
    return true;
  });
}

bool RegDeleteKey(RegRoot root, std::wstring_view key) {
  const std::wstring path = NormalizeKey(key);
  if (!ValidKey(path)) return false;
  return Modify(root, [&](Hive& hive) {
    Key* k = FindKey(hive, path);
    if (!k) {
      SetLastError(kErrorFileNotFound);
      return false;
    }
    // The trailing backslash makes the test stop at a path boundary, so "A\BC" is not under "A\B".
    // A key with any subkey is refused, so a tree must be deleted from its leaves up.
    const std::wstring prefix = ToLower(path) + L"\\";
    for (const Key& other : hive) {
      if (ToLower(other.path).rfind(prefix, 0) == 0) {
        SetLastError(kErrorAccessDenied);
        return false;
      }
    }
    // Only the first key with this path is removed.
    hive.erase(hive.begin() + (k - hive.data()));
    return true;
  });
}

}  // namespace platform
