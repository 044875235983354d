// Fuzz target of the command-line parser: the input is split at NUL bytes into arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "platform/text.h"

// Checks two rules of CCommandLine: its error text stays within kCmdErrorTextMax, and any option
// whose value OptionValue returns is also reported by HasOption.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::wstring> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // "a\0" yields "a" and an empty final argument; empty input yields one empty argument.
  while (true) {
    const size_t nul = rest.find('\0');
    args.push_back(platform::Utf8ToWide(rest.substr(0, nul)));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  CCommandLine command_line(args);
  if (command_line.error_text().size() > kCmdErrorTextMax) std::abort();
  for (const CommandLineOption& option : kCommandLineOptions) {
    std::wstring value;
    if (command_line.OptionValue(option.id, value) && !command_line.HasOption(option.id)) {
      std::abort();
    }
  }
  return 0;
}
