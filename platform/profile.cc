// Profile files: parsed into lines on each call, edited line by line so that comments, order
// and unknown lines survive a write.
#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/world.h"

namespace platform {
namespace {

// Parse compares the file's first bytes with these to pick an encoding, and Serialize writes the
// same bytes back, so a file keeps the marker it was read with. A file with neither is plain
// UTF-8.
constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// ProfilePath puts this in front of any file name that has no slash or backslash, so "game.ini"
// becomes "C:\windows\game.ini".
constexpr std::wstring_view kDefaultProfileDirectory = L"C:\\windows\\";

// Serialises read-modify-write cycles of this process.
std::mutex g_write_mutex;

enum class Encoding { kUtf8, kUtf8Bom, kUtf16le };

// One parsed file: its lines without terminators, the newline to write between them, and the
// encoding. A file that does not exist yet starts from this default, empty UTF-8 with CRLF.
struct Document {
  Encoding encoding = Encoding::kUtf8;
  std::wstring newline = L"\r\n";
  std::vector<std::wstring> lines;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f'; }

std::wstring_view TrimBlanks(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Any slash or backslash counts as a directory part, so "sub\x.ini" is used as given and is not
// placed under the default directory.
std::wstring ProfilePath(std::wstring_view file) {
  if (file.find_first_of(L"\\/") != std::wstring_view::npos) return std::wstring(file);
  return std::wstring(kDefaultProfileDirectory) + std::wstring(file);
}

// Reads the whole file; nothing (last error set) when it cannot be read.
std::optional<std::string> ReadAll(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  if (!in) {
    // A missing file maps to kErrorFileNotFound, the same error a missing key gives, so readers
    // fall back to their defaults either way.
    SetLastError(errno == ENOENT ? kErrorFileNotFound : ErrnoToWindowsError(errno));
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Document Parse(std::string_view bytes) {
  Document doc;
  std::wstring text;
  if (bytes.substr(0, 2) == kUtf16Bom) {
    doc.encoding = Encoding::kUtf16le;
    text = Utf16leToWide(bytes.substr(2));
  } else if (bytes.substr(0, 3) == kUtf8Bom) {
    doc.encoding = Encoding::kUtf8Bom;
    text = Utf8ToWide(bytes.substr(3));
  } else {
    text = Utf8ToWide(bytes);
  }
  // Any CRLF in the file keeps CRLF for writing. Bare LF only switches to LF. A file with no line
  // break keeps the CRLF default.
  if (text.find(L"\r\n") == std::wstring::npos && text.find(L'\n') != std::wstring::npos) {
    doc.newline = L"\n";
  }
  size_t start = 0;
  // CR, LF and CRLF each end a line. For example, "a\r\nb\n" gives "a" and "b". A final terminator
  // adds no empty line, because the loop stops when start reaches the end.
  while (start < text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) {
      doc.lines.push_back(text.substr(start));
      break;
    }
    doc.lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // Skips the LF of a CRLF pair so that it does not make an empty line. A lone CR or a lone LF
    // advances by one only.
    if (text[end] == L'\r' && start < text.size() && text[start] == L'\n') ++start;
  }
  // Embedded NULs would end a Windows read of the line; keep what precedes one.
  for (std::wstring& line : doc.lines) {
    if (size_t nul = line.find(L'\0'); nul != std::wstring::npos) line.resize(nul);
  }
  return doc;
}

// The section name of a "[name]" line, or nothing.
std::optional<std::wstring_view> SectionOf(std::wstring_view line) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != L'[') return std::nullopt;
  const size_t close = line.find(L']');
  // An unclosed header still counts: "[abc" names section "abc", and it also ends the section
  // before it.
  if (close == std::wstring_view::npos) return TrimBlanks(line.substr(1));
  return TrimBlanks(line.substr(1, close - 1));
}

// The key and raw value of a "key=value" line, or nothing for comments and other lines.
bool SplitEntry(std::wstring_view line, std::wstring_view* key, std::wstring_view* value) {
  const std::wstring_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() == L';') return false;
  const size_t eq = trimmed.find(L'=');
  // The split is at the first '=', so "a=b=c" has key "a" and value "b=c". Only ';' marks a
  // comment.
  if (eq == std::wstring_view::npos) return false;
  *key = TrimBlanks(trimmed.substr(0, eq));
  *value = TrimBlanks(trimmed.substr(eq + 1));
  return true;
}

std::wstring_view Unquote(std::wstring_view value) {
  // Removes one matching pair of outer quotes: "\"x\"" gives x, while "\"x'" and a lone quote are
  // left as they are.
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Index of the first "[section]" line, or npos.
size_t FindSection(const Document& doc, std::wstring_view section) {
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    // The first matching header wins, so entries under a later header with the same name are never
    // found.
    if (auto name = SectionOf(doc.lines[i]); name && EqualsIgnoreCase(*name, TrimBlanks(section))) {
      return i;
    }
  }
  return std::wstring::npos;
}

// One past the last line of the section that starts at `header`.
size_t SectionEnd(const Document& doc, size_t header) {
  // Runs to the next header line or to the end of the file, so comments and blank lines before the
  // next header belong to this section.
  size_t i = header + 1;
  while (i < doc.lines.size() && !SectionOf(doc.lines[i])) ++i;
  return i;
}

std::optional<Document> Load(std::wstring_view file) {
  std::optional<std::string> host = ToHostPath(ProfilePath(file));
  if (!host) return std::nullopt;
  std::optional<std::string> bytes = ReadAll(*host);
  if (!bytes) return std::nullopt;
  return Parse(*bytes);
}

// Shared by both readers. Every failure returns nothing with the last error set, and the callers
// supply their defaults from that.
std::optional<std::wstring> Lookup(std::wstring_view section, std::wstring_view key,
                                   std::wstring_view file) {
  std::optional<Document> doc = Load(file);
  if (!doc) return std::nullopt;
  const size_t header = FindSection(*doc, section);
  if (header == std::wstring::npos) {
    SetLastError(kErrorFileNotFound);
    return std::nullopt;
  }
  const size_t end = SectionEnd(*doc, header);
  for (size_t i = header + 1; i < end; ++i) {
    std::wstring_view k, v;
    if (SplitEntry(doc->lines[i], &k, &v) && EqualsIgnoreCase(k, TrimBlanks(key))) {
      return std::wstring(Unquote(v));
    }
  }
  SetLastError(kErrorFileNotFound);
  return std::nullopt;
}

std::string Serialize(const Document& doc) {
  std::wstring text;
  for (const std::wstring& line : doc.lines) {
    text += line;
    // Every line gets the newline, the last one included, so a written file always ends with a
    // line break.
    text += doc.newline;
  }
  switch (doc.encoding) {
    case Encoding::kUtf16le: return std::string(kUtf16Bom) + WideToUtf16le(text);
    case Encoding::kUtf8Bom: return std::string(kUtf8Bom) + WideToUtf8(text);
    case Encoding::kUtf8: break;
  }
  return WideToUtf8(text);
}

// Replaces the file with `bytes` through a temporary beside it; the old content stays intact
// if anything fails.
bool WriteAtomically(const std::string& host, const std::string& bytes, mode_t mode) {
  // The temporary sits beside the target so that rename replaces the file in one step. The process
  // id keeps two processes from writing the same temporary.
  const std::string temp = host + ".tmp" + std::to_string(::getpid());
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    SetLastError(errno == ENOENT ? kErrorPathNotFound : ErrnoToWindowsError(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is saved right after each step that can fail, since later calls such as fclose or unlink
  // may change it.
  int error = errno;
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) {
    ok = false;
    error = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // Applies the mode that WritePrivateProfileString chose: the existing file's permission bits, or
  // 0666 less the umask for a new file.
  if (ok) ::chmod(temp.c_str(), mode);
  if (ok && ::rename(temp.c_str(), host.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetLastErrorFromErrno(error);
  }
  return ok;
}

bool HasLineBreak(std::wstring_view s) {
  return s.find_first_of(L"\r\n") != std::wstring_view::npos;
}

}  // namespace

std::wstring GetPrivateProfileString(std::wstring_view section, std::wstring_view key,
                                     std::wstring_view default_value, std::wstring_view file,
                                     size_t max_units) {
  // With no room even for the terminator, nothing can be returned, and the file is not read.
  if (max_units == 0) return {};
  std::optional<std::wstring> found = Lookup(section, key, file);
  std::wstring value;
  if (found) {
    value = std::move(*found);
  } else {
    // Only spaces are trimmed from the default, and only at its end. Tabs and leading spaces stay.
    std::wstring_view d = default_value;
    while (!d.empty() && d.back() == L' ') d.remove_suffix(1);
    value = d;
  }
  // The buffer counts UTF-16 units: a character outside the basic plane takes two, and is left
  // out whole when only one unit is left.
  size_t units = 0;
  size_t keep = 0;
  // Adds up each character's UTF-16 width against max_units - 1. Example with max_units 4 and "ab"
  // followed by a character outside the basic plane: a and b use 2 units, the third character
  // needs 2 more, 4 > 3, so the result is "ab".
  for (; keep < value.size(); ++keep) {
    const size_t width = Utf16Length(std::wstring_view(&value[keep], 1));
    if (units + width > max_units - 1) break;
    units += width;
  }
  value.resize(keep);
  return value;
}

int GetPrivateProfileInt(std::wstring_view section, std::wstring_view key, int default_value,
                         std::wstring_view file) {
  std::optional<std::wstring> found = Lookup(section, key, file);
  // A missing or empty value gives the default. A value with no leading digits, such as "abc",
  // gives 0 instead.
  if (!found || found->empty()) return default_value;
  std::wstring_view s = *found;
  bool negative = false;
  if (!s.empty() && (s.front() == L'-' || s.front() == L'+')) {
    negative = s.front() == L'-';
    s.remove_prefix(1);
  }
  int base = 10;
  // "0x" needs at least one character after it. "0x" alone reads as 0, because parsing stops at
  // the x.
  if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Digits build up in an unsigned 32-bit value. For example, "-0x1F" sets negative, switches to
  // base 16 and yields v = 31, so the result is -31.
  uint32_t v = 0;
  for (wchar_t c : s) {
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else break;
    v = v * uint32_t(base) + uint32_t(digit);  // wraps like the 32-bit original
  }
  return static_cast<int>(negative ? 0u - v : v);
}

bool WritePrivateProfileString(std::wstring_view section, std::optional<std::wstring_view> key,
                               std::optional<std::wstring_view> value, std::wstring_view file) {
  const std::wstring_view trimmed_section = TrimBlanks(section);
  // Rejects names that the line format could not read back. A section with ']' would end its
  // header early. A key with '=' would split in a different place. A key that starts with '[' or
  // ';' would read as a header or a comment.
  if (trimmed_section.empty() || HasLineBreak(section) || section.find(L']') != section.npos ||
      (key && (TrimBlanks(*key).empty() || HasLineBreak(*key) || key->find(L'=') != key->npos ||
               TrimBlanks(*key).front() == L'[' || TrimBlanks(*key).front() == L';')) ||
      (value && HasLineBreak(*value))) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::optional<std::string> host = ToHostPath(ProfilePath(file));
  if (!host) return false;

  // Held from the read to the rename, so two threads of this process cannot both read the old
  // content and lose one of the writes.
  std::lock_guard<std::mutex> lock(g_write_mutex);
  Document doc;
  // umask can only be read by setting it, so it is set to 0 and restored at once. The result is
  // the permission that a newly created file would get.
  mode_t mode = 0666 & ~[] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  struct stat st;
  if (::stat(host->c_str(), &st) == 0) {
    // A file whose owner lacks the write bit counts as read-only.
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    std::optional<std::string> bytes = ReadAll(*host);
    if (!bytes) return false;
    doc = Parse(*bytes);
    // An existing file keeps its own permission bits across the rename.
    mode = st.st_mode & 07777;
  } else if (!key || !value) {
    // A missing file with a deletion succeeds without creating anything. Otherwise doc stays empty
    // and gets the new section appended.
    return true;  // nothing to delete from a missing file
  }

  const size_t header = FindSection(doc, section);
  if (!key) {
    if (header != std::wstring::npos) {
      // Removes the header and every line up to the next header, comments and blank lines
      // included. Only the first section with that name is removed.
      doc.lines.erase(doc.lines.begin() + long(header),
                      doc.lines.begin() + long(SectionEnd(doc, header)));
    }
  } else {
    // The new entry uses the trimmed key and the value exactly as given, without quotes. Lookup
    // trims and unquotes the value when it is read.
    const std::wstring entry =
        std::wstring(TrimBlanks(*key)) + L"=" + std::wstring(value.value_or(L""));
    if (header == std::wstring::npos) {
      if (value) {
        doc.lines.push_back(L"[" + std::wstring(trimmed_section) + L"]");
        doc.lines.push_back(entry);
      }
    } else {
      const size_t end = SectionEnd(doc, header);
      size_t found = std::wstring::npos;
      for (size_t i = header + 1; i < end; ++i) {
        std::wstring_view k, v;
        if (SplitEntry(doc.lines[i], &k, &v) && EqualsIgnoreCase(k, TrimBlanks(*key))) {
          found = i;
          break;
        }
      }
      if (found != std::wstring::npos) {
        if (value) {
          // The entry keeps the spelling of its key as the file has it.
          std::wstring_view existing_key, existing_value;
          SplitEntry(doc.lines[found], &existing_key, &existing_value);
          // Rewriting the line drops any blanks around '=' and any quotes the old value had.
          doc.lines[found] = std::wstring(existing_key) + L"=" + std::wstring(*value);
        } else {
          doc.lines.erase(doc.lines.begin() + long(found));
        }
      } else if (value) {
        // After the section's last entry, before the blank lines that separate it from the next.
        size_t at = end;
        while (at > header + 1 && TrimBlanks(doc.lines[at - 1]).empty()) --at;
        doc.lines.insert(doc.lines.begin() + long(at), entry);
      }
    }
  }
  if (!WriteAtomically(*host, Serialize(doc), mode)) return false;
  SetLastError(kErrorSuccess);
  return true;
}

std::vector<std::wstring> GetPrivateProfileSectionNames(std::wstring_view file) {
  std::vector<std::wstring> names;
  std::optional<Document> doc = Load(file);
  if (!doc) return names;
  for (const std::wstring& line : doc->lines) {
    // Every header line is listed, so a name that appears twice is returned twice.
    if (auto name = SectionOf(line)) names.emplace_back(*name);
  }
  return names;
}

std::vector<std::wstring> GetPrivateProfileKeys(std::wstring_view section, std::wstring_view file) {
  std::vector<std::wstring> keys;
  std::optional<Document> doc = Load(file);
  if (!doc) return keys;
  const size_t header = FindSection(*doc, section);
  if (header == std::wstring::npos) return keys;
  const size_t end = SectionEnd(*doc, header);
  for (size_t i = header + 1; i < end; ++i) {
    std::wstring_view k, v;
    // Entries are listed in file order, duplicates included, with each key spelled as the file has
    // it.
    if (SplitEntry(doc->lines[i], &k, &v)) keys.emplace_back(k);
  }
  return keys;
}

}  // namespace platform
