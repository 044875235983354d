// The installer's command line: the process arguments matched against a fixed option table,
// keeping for each option the values that followed each of its occurrences. Parse errors are
// recorded here but nobody reports them; the run simply uses what was recognised.
// Built and read by the process entry on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Option ids (the short names).
inline constexpr wchar_t kOptNone = L'n';  // plain arguments
inline constexpr wchar_t kOptHide = L'h';  // silent mode
inline constexpr wchar_t kOptId = L'i';    // game id override
inline constexpr wchar_t kOptRun = L'r';   // start the launcher afterwards (value != 0)
inline constexpr wchar_t kOptPath = L'p';  // install directory for silent mode
inline constexpr wchar_t kOptQv = L'q';    // install beside an existing installation

// Error codes of a parse.
inline constexpr int32_t kCmdErrorNone = 0;
inline constexpr int32_t kCmdErrorValueCount = 1;
inline constexpr int32_t kCmdErrorUnrecognized = 2;
inline constexpr int32_t kCmdErrorNoArgs = 3;

// The longest error text kept, in characters.
inline constexpr size_t kCmdErrorTextMax = 127;

struct CommandLineOption {
  wchar_t id;
  const wchar_t* long_name;
  int32_t min_values;
  int32_t max_values;
};

// The option table, in matching order.
extern const CommandLineOption kCommandLineOptions[6];

class CCommandLine {
 public:
  // One option as it was met: its id and one value list per occurrence.
  struct Entry {
    wchar_t id = 0;
    std::vector<std::vector<std::wstring>> occurrences;
  };

  // Parses at once. `argv` may be null; argv[0] is skipped when it does not look like an
  // option (the program path).
  CCommandLine(int argc, const wchar_t* const* argv);
  // The same over an argument list (tests, the entry's converted arguments).
  explicit CCommandLine(const std::vector<std::wstring>& args);

  // True when the option occurred at least once.
  bool HasOption(wchar_t id) const;
  // The first value of the option's first occurrence; false when the option is absent or its
  // first occurrence took no value.
  bool OptionValue(wchar_t id, std::wstring& value) const;

  int32_t error_code() const { return error_code_; }
  const std::wstring& error_text() const { return error_text_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  void Parse(const std::vector<std::wstring>& args);
  void SetError(int32_t code, std::wstring text);
  Entry& EntryFor(wchar_t id);
  const Entry* FindEntry(wchar_t id) const;

  std::vector<Entry> entries_;
  std::wstring error_text_;
  int32_t error_code_ = kCmdErrorNone;
};
