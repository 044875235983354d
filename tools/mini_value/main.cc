// mini_value: shows a binary-encoded value (such as a download's resume metadata) as styled
// JSON, or with --encode writes the binary form of a JSON document. Malformed input gives a
// message and a non-zero exit status.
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
               "usage: mini_value FILE                 print a binary-encoded value as JSON\n"
               "       mini_value --encode IN.json OUT write the binary form of a JSON document\n");
  return kExitUsage;
}

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Show(const char* path) {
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
  const std::string text = platform::WideToUtf8(json);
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
  if (argc == 2 && std::string_view(argv[1]) != "--encode") return Show(argv[1]);
  if (argc == 4 && std::string_view(argv[1]) == "--encode") return Encode(argv[2], argv[3]);
  return Usage();
}
