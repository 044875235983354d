// Fuzz target of the log reader (the support tool reads log files sent in by users): every
// record is read or the damage is reported at an offset inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "logger/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  std::wstring line;
  while (reader.Next(&line)) {
  }
  if (reader.failed() && (reader.error_offset() >= size || reader.error().empty())) std::abort();
  return 0;
}
