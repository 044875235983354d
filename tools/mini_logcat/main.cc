// mini_logcat: prints the lines of an enciphered log file as UTF-8 text, one per line, in
// order. A damaged or cut-off record stops it with a message naming the record's byte offset,
// after the lines before it; the exit status is 0 only when the whole file was read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "logger/log_reader.h"
#include "platform/text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: mini_logcat FILE\n");
    return kExitUsage;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mini_logcat: cannot open %s\n", argv[1]);
    return kExitDamaged;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "mini_logcat: cannot read %s\n", argv[1]);
    return kExitDamaged;
  }

  LogReader reader(bytes);
  std::wstring line;
  while (reader.Next(&line)) {
    if (line.ends_with(L"\r\n")) {
      line.resize(line.size() - 2);
    } else if (line.ends_with(L"\n")) {
      line.pop_back();
    }
    std::string text = platform::WideToUtf8(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
  if (reader.failed()) {
    std::fprintf(stderr, "mini_logcat: %s: damaged record at byte offset %llu (%s)\n", argv[1],
                 static_cast<unsigned long long>(reader.error_offset()), reader.error().c_str());
    return kExitDamaged;
  }
  return kExitOk;
}
