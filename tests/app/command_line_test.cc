// The installer's command line: every shape of argument list the option table meets, as one
// table of cases, plus the missing-argument cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

using Values = std::vector<std::vector<std::wstring>>;

// One parsed option as the parser lists it: its id character (0 for an unrecognised option, 'n'
// for plain words) and the values of each occurrence in order.
struct ExpectedEntry {
  wchar_t id;
  Values occurrences;
};

// One row of the table: what CCommandLine is built from, and the entries, error code and error
// text it must end with.
struct Case {
  const char* name;
  std::vector<std::wstring> args;  // argv, program path included where the case has one
  std::vector<ExpectedEntry> entries;
  int32_t error;
  std::wstring error_text;
};

// Read together, the rows show the rules. The first argument is taken as the program path unless
// it is an option. After an error parsing stops, so later options are missing. An unknown option
// is listed under id 0 with the plain words after it. An option short of values is not listed at
// all. Only the second character of a short option picks it, and a blank word is consumed without
// being taken as a value.
const Case kCases[] = {
    {"program path only", {L"C:\\m\\mini.exe"}, {}, kCmdErrorNone, L""},
    {"id then hide",
     {L"mini.exe", L"-i", L"460", L"-h"},
     {{L'i', {{L"460"}}}, {L'h', {{}}}},
     kCmdErrorNone,
     L""},
    {"long path",
     {L"mini.exe", L"--path", L"D:\\Games"},
     {{L'p', {{L"D:\\Games"}}}},
     kCmdErrorNone,
     L""},
    {"long name with '=' is unknown and takes what follows",
     {L"mini.exe", L"-h", L"--path=D:\\Games", L"x", L"y", L"-q", L"z"},
     {{L'h', {{}}}, {0, {{L"x", L"y"}}}},
     kCmdErrorUnrecognized,
     L"unrecognized option --path=D:\\Games"},
    {"hide takes no value, the next word is plain",
     {L"mini.exe", L"-h", L"extra"},
     {{L'h', {{}}}, {L'n', {{L"extra"}}}},
     kCmdErrorNone,
     L""},
    {"final id without a value",
     {L"mini.exe", L"-q", L"-i"},
     {{L'q', {{}}}},
     kCmdErrorValueCount,
     L"--id requires at least 1 and at most 1 args, yours: 0"},
    {"id followed by another option",
     {L"mini.exe", L"-i", L"-h"},
     {},
     kCmdErrorValueCount,
     L"--id requires at least 1 and at most 1 args, yours: 0"},
    {"only the second character counts",
     {L"mini.exe", L"-hide", L"-run", L"0"},
     {{L'h', {{}}}, {L'r', {{L"0"}}}},
     kCmdErrorNone,
     L""},
    {"repeated option keeps each occurrence",
     {L"mini.exe", L"-i", L"5", L"-i", L"7"},
     {{L'i', {{L"5"}, {L"7"}}}},
     kCmdErrorNone,
     L""},
    {"blank values are consumed, not taken",
     {L"mini.exe", L"-i", L"  ", L"\t", L"42"},
     {{L'i', {{L"42"}}}},
     kCmdErrorNone,
     L""},
    {"taken values keep their blanks",
     {L"mini.exe", L"--path", L" D:\\a b "},
     {{L'p', {{L" D:\\a b "}}}},
     kCmdErrorNone,
     L""},
    {"plain words one per occurrence",
     {L"mini.exe", L"a", L"b"},
     {{L'n', {{L"a"}, {L"b"}}}},
     kCmdErrorNone,
     L""},
    {"slash token and lone dash are plain and skipped",
     {L"mini.exe", L"/S", L"x", L"-", L"--"},
     {{L'n', {{L"x"}, {}, {}}}},
     kCmdErrorNone,
     L""},
    {"first argument that is an option is parsed",
     {L"-h", L"-q"},
     {{L'h', {{}}}, {L'q', {{}}}},
     kCmdErrorNone,
     L""},
    {"unknown short option",
     {L"mini.exe", L"-x", L"1", L"2"},
     {{0, {{L"1", L"2"}}}},
     kCmdErrorUnrecognized,
     L"unrecognized option -x"},
    {"long names are case-sensitive",
     {L"mini.exe", L"--HIDE"},
     {{0, {{}}}},
     kCmdErrorUnrecognized,
     L"unrecognized option --HIDE"},
};

// SCOPED_TRACE names the failing row. The ASSERT on the entry count ends the whole test at the
// first row that differs, so the index loop never reads past either list; entries are compared by
// position, so their order matters.
TEST(CommandLine, ParsesEveryShapeOfTheTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CCommandLine cmd(c.args);
    EXPECT_EQ(cmd.error_code(), c.error);
    EXPECT_EQ(cmd.error_text(), c.error_text);
    ASSERT_EQ(cmd.entries().size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(cmd.entries()[i].id, c.entries[i].id) << "entry " << i;
      EXPECT_EQ(cmd.entries()[i].occurrences, c.entries[i].occurrences) << "entry " << i;
    }
  }
}

// With two -i occurrences OptionValue gives "5", the first value of the first occurrence. A false
// result leaves the out value untouched, both for an option present without a value and for an
// absent one.
TEST(CommandLine, OptionValueIsTheFirstValueOfTheFirstOccurrence) {
  CCommandLine cmd(std::vector<std::wstring>{L"mini.exe", L"-i", L"5", L"-i", L"7", L"-h"});
  std::wstring value = L"unchanged";
  EXPECT_TRUE(cmd.OptionValue(kOptId, value));
  EXPECT_EQ(value, L"5");
  EXPECT_TRUE(cmd.HasOption(kOptHide));
  value = L"unchanged";
  EXPECT_FALSE(cmd.OptionValue(kOptHide, value));  // present, but without a value
  EXPECT_FALSE(cmd.OptionValue(kOptPath, value));  // absent
  EXPECT_EQ(value, L"unchanged");
  EXPECT_FALSE(cmd.HasOption(kOptQv));
}

// Both constructors report the same error for an empty argument list: a zero count with a null
// array, and an empty vector, which also lists no entries.
TEST(CommandLine, NoArgumentsAtAll) {
  CCommandLine from_vector(0, nullptr);
  EXPECT_EQ(from_vector.error_code(), kCmdErrorNoArgs);
  EXPECT_EQ(from_vector.error_text(), L"no args were found");
  CCommandLine empty(std::vector<std::wstring>{});
  EXPECT_EQ(empty.error_code(), kCmdErrorNoArgs);
  EXPECT_TRUE(empty.entries().empty());
}

// A 300-character name makes the text far longer than the limit. It is cut to kCmdErrorTextMax,
// and its 22-character prefix survives the cut.
TEST(CommandLine, ErrorTextIsCutTo127Characters) {
  CCommandLine cmd(std::vector<std::wstring>{L"mini.exe", L"--" + std::wstring(300, L'x')});
  EXPECT_EQ(cmd.error_code(), kCmdErrorUnrecognized);
  EXPECT_EQ(cmd.error_text().size(), kCmdErrorTextMax);
  EXPECT_EQ(cmd.error_text().substr(0, 22), L"unrecognized option --");
}

}  // namespace
