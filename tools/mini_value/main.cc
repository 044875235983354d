// mini_value: shows a binary-encoded value (such as a download's resume metadata) as styled
// JSON, text as UTF-8 (--ascii: escaped as \uXXXX), or with --encode writes the binary form of
// a JSON document. Malformed input gives a message and a non-zero exit status.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <json/reader.h>

#include "core/proto_value_codec.h"
#include "core/proto_value_json.h"
#include "platform/text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::fprintf(stderr,
               "usage: mini_value [--ascii] FILE       print a binary-encoded value as JSON\n"
               "                                       (--ascii: non-ASCII text as \\uXXXX)\n"
               "       mini_value --encode IN.json OUT write the binary form of a JSON document\n");
  return kExitUsage;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a "\uXXXX" escape starting at `at`, or -1.
int32_t EscapedUnit(std::string_view json, size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexValue(json[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Appends the UTF-8 form of the code point c (never a surrogate here).
void AppendUtf8(uint32_t c, std::string& out) {
  out += platform::WideToUtf8(std::wstring(1, static_cast<wchar_t>(c)));
}

// JSON text with every "\uXXXX" escape of a non-ASCII character (a surrogate pair as one)
// written as the UTF-8 character itself. Other escapes (quotes, backslashes, control
// characters) and lone surrogates stay as they are, so the text is still the same JSON.
std::string UnescapeNonAscii(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i++]);
      continue;
    }
    const int32_t unit = EscapedUnit(json, i);
    if (unit >= 0x80 && (unit < 0xD800 || unit > 0xDFFF)) {
      AppendUtf8(static_cast<uint32_t>(unit), out);
      i += 6;
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
      const int32_t low = EscapedUnit(json, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                       (static_cast<uint32_t>(low) - 0xDC00),
                   out);
        i += 12;
        continue;
      }
    }
    out.append(json.substr(i, 2));  // an escape kept as it is, e.g. \\ or \"
    i += 2;
  }
  return out;
}

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Show(const char* path, bool ascii) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) {
    std::fprintf(stderr, "mini_value: cannot read %s\n", path);
    return kExitBadInput;
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "mini_value: %s is empty\n", path);
    return kExitBadInput;
  }
  IProtoValueStream stream(bytes.data(), bytes.size(), false);
  ProtoValue value;
  int64_t consumed = -1;
  try {
    consumed = stream.ReadValue(value);
  } catch (const IException&) {
    consumed = -1;
  }
  if (consumed <= 0) {
    std::fprintf(stderr, "mini_value: %s is not a valid encoded value\n", path);
    return kExitBadInput;
  }
  if (static_cast<size_t>(consumed) != bytes.size()) {
    std::fprintf(stderr, "mini_value: %s: %zu unexpected bytes after the value at offset %lld\n",
                 path, bytes.size() - static_cast<size_t>(consumed),
                 static_cast<long long>(consumed));
    return kExitBadInput;
  }
  if (value.kind() == ProtoValue::kBinary) {
    std::fprintf(stderr, "mini_value: %s holds %zu bytes of binary data, which has no JSON form\n",
                 path, value.binary().size());
    return kExitBadInput;
  }
  std::wstring json;
  if (!ProtoValueJsonConvertor::ToJsonString(value, json)) {
    std::fprintf(stderr, "mini_value: %s cannot be shown as JSON\n", path);
    return kExitBadInput;
  }
  std::string text = platform::WideToUtf8(json);
  if (!ascii) text = UnescapeNonAscii(text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

int Encode(const char* in_path, const char* out_path) {
  std::string text;
  if (!ReadFile(in_path, &text)) {
    std::fprintf(stderr, "mini_value: cannot read %s\n", in_path);
    return kExitBadInput;
  }
  Json::Value root;
  Json::Reader reader;
  std::string errors;
  try {
    if (!reader.parse(text, root, true)) errors = reader.getFormattedErrorMessages();
  } catch (const std::exception& e) {
    errors = std::string(e.what()) + "\n";  // e.g. nesting beyond the reader's limit
  }
  if (!errors.empty()) {
    std::fprintf(stderr, "mini_value: %s is not valid JSON:\n%s", in_path, errors.c_str());
    return kExitBadInput;
  }
  ProtoValue value;
  if (!ProtoValueJsonConvertor::JsonToProtoValue(root, value)) {
    std::fprintf(stderr, "mini_value: %s cannot be converted\n", in_path);
    return kExitBadInput;
  }
  std::string bytes;
  if (!EncodeProtoValue(value, bytes)) {
    std::fprintf(stderr, "mini_value: %s cannot be encoded\n", in_path);
    return kExitBadInput;
  }
  // Write beside the target and rename, so a failed write never leaves half a file.
  const std::filesystem::path target(out_path);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      std::fprintf(stderr, "mini_value: cannot write %s\n", out_path);
      return kExitBadInput;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    std::fprintf(stderr, "mini_value: cannot write %s\n", out_path);
    return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).rfind("--", 0) != 0) return Show(argv[1], false);
  if (argc == 3 && std::string_view(argv[1]) == "--ascii") return Show(argv[2], true);
  if (argc == 4 && std::string_view(argv[1]) == "--encode") return Encode(argv[2], argv[3]);
  return Usage();
}
