// Fuzz target of the response header line parser: the input is cut into lines as libcurl hands
// them over, and the headers are collected as the transfer collects them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/proto_value.h"
#include "http/header_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  ProtoValue headers;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? end : end + 1);
    rest.remove_prefix(line.size());
    std::wstring name;
    std::wstring value;
    if (!ParseHeaderLine(line, &name, &value)) continue;
    if (name.find(L':') != std::wstring::npos) std::abort();
    headers[name] = ProtoValue(value);
  }
  return 0;
}
