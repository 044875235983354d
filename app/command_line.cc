/*
 * Splits an argument list into option occurrences using the six-row option table. `Classify` maps
 * each token to a row, `Parse` collects the values that follow it up to the row's maximum, and
 * `EntryFor` files them under the row's id. Parsing stops at the first unrecognised option or
 * wrong value count, keeping the entries gathered before it and recording a single error through
 * `SetError`.
 */
#include "app/command_line.h"

#include <cwctype>

#include "platform/format.h"

// Rows are {id, long name, fewest values, most values}: `none` takes at most one value, `hide` and
// `qv` take none, and `id`, `run` and `path` take exactly one.
const CommandLineOption kCommandLineOptions[6] = {
    {kOptNone, L"none", 0, 1}, {kOptHide, L"hide", 0, 0}, {kOptId, L"id", 1, 1},
    {kOptRun, L"run", 1, 1},   {kOptPath, L"path", 1, 1}, {kOptQv, L"qv", 0, 0},
};

namespace {

bool LooksLikeOption(std::wstring_view arg) {
  return !arg.empty() && (arg[0] == L'-' || arg[0] == L'/');
}

bool BlankAfterTrim(std::wstring_view arg) {
  for (wchar_t c : arg) {
    if (!std::iswspace(static_cast<wint_t>(c))) return false;
  }
  return true;
}

const CommandLineOption* OptionById(wchar_t id) {
  for (const CommandLineOption& option : kCommandLineOptions) {
    if (option.id == id) return &option;
  }
  return nullptr;
}

const CommandLineOption* OptionByLongName(std::wstring_view name) {
  for (const CommandLineOption& option : kCommandLineOptions) {
    if (name == option.long_name) return &option;
  }
  return nullptr;
}

// The option a token stands for; null when it names none.
const CommandLineOption* Classify(std::wstring_view token) {
  // "foo", "-", "/x" and a lone "--" all map to the plain-argument row. "--path" is looked up by
  // its long name, and "-p" by its second character, so "-px" also counts as p.
  if (!LooksLikeOption(token) || token == L"-" || token[0] == L'/') return OptionById(kOptNone);
  if (token.size() >= 2 && token[1] == L'-') {
    if (token.size() == 2) return OptionById(kOptNone);
    return OptionByLongName(token.substr(2));
  }
  return OptionById(token[1]);
}

std::vector<std::wstring> ToVector(int argc, const wchar_t* const* argv) {
  std::vector<std::wstring> args;
  if (argc <= 0 || !argv) return args;
  // Null entries become empty strings, keeping positions intact.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : L"");
  return args;
}

}  // namespace

CCommandLine::CCommandLine(int argc, const wchar_t* const* argv) {
  if (argc <= 0 || !argv) {
    SetError(kCmdErrorNoArgs, L"no args were found");
    return;
  }
  Parse(ToVector(argc, argv));
}

CCommandLine::CCommandLine(const std::vector<std::wstring>& args) {
  if (args.empty()) {
    SetError(kCmdErrorNoArgs, L"no args were found");
    return;
  }
  Parse(args);
}

void CCommandLine::Parse(const std::vector<std::wstring>& args) {
  // Skips the first argument unless it looks like an option, since it is taken as the program
  // path.
  size_t index = LooksLikeOption(args[0]) ? 0 : 1;
  while (index < args.size()) {
    const std::wstring& token = args[index];
    const CommandLineOption* option = Classify(token);
    if (!option) {
      SetError(kCmdErrorUnrecognized, platform::FormatW(L"unrecognized option %s", token));
      std::vector<std::wstring> rest;
      for (size_t i = index + 1; i < args.size() && !LooksLikeOption(args[i]); ++i) {
        rest.push_back(args[i]);
      }
      // Stored under id 0, not `kOptNone`, holding the non-option arguments that followed the
      // unknown token.
      EntryFor(0).occurrences.push_back(std::move(rest));
      return;
    }
    // A plain token is itself the first value. For an option-looking token, including "/x" and
    // "-", values start after the token.
    size_t next = LooksLikeOption(token) ? index + 1 : index;
    std::vector<std::wstring> values;
    while (next < args.size() && !LooksLikeOption(args[next]) &&
           static_cast<int32_t>(values.size()) < option->max_values) {
      // Blank arguments are skipped without counting toward the maximum.
      if (!BlankAfterTrim(args[next])) values.push_back(args[next]);
      ++next;
    }
    const auto count = static_cast<int32_t>(values.size());
    // A value-taking option followed by another option or by the end, as in "-i -h", yields 0
    // values and stops the parse here.
    if (count < option->min_values || count > option->max_values) {
      SetError(kCmdErrorValueCount,
               platform::FormatW(L"--%s requires at least %d and at most %d args, yours: %d",
                                 option->long_name, option->min_values, option->max_values, count));
      return;
    }
    // "prog -i 42 a b" gives i [["42"]] and then n [["a"], ["b"]], because each plain argument is
    // its own occurrence.
    EntryFor(option->id).occurrences.push_back(std::move(values));
    index = next;
  }
}

void CCommandLine::SetError(int32_t code, std::wstring text) {
  error_code_ = code;
  // Text is cut to `kCmdErrorTextMax` characters; the code is kept unchanged.
  if (text.size() > kCmdErrorTextMax) text.resize(kCmdErrorTextMax);
  error_text_ = std::move(text);
}

// The returned reference is valid only until the next append to `entries_`.
CCommandLine::Entry& CCommandLine::EntryFor(wchar_t id) {
  for (Entry& entry : entries_) {
    if (entry.id == id) return entry;
  }
  entries_.push_back(Entry{id, {}});
  return entries_.back();
}

const CCommandLine::Entry* CCommandLine::FindEntry(wchar_t id) const {
  for (const Entry& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

bool CCommandLine::HasOption(wchar_t id) const { return FindEntry(id) != nullptr; }

bool CCommandLine::OptionValue(wchar_t id, std::wstring& value) const {
  const Entry* entry = FindEntry(id);
  // Both an absent option and a first occurrence without values, such as "-h", return false and
  // leave `value` unchanged.
  if (!entry || entry->occurrences.empty() || entry->occurrences.front().empty()) return false;
  value = entry->occurrences.front().front();
  return true;
}
