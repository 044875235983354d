// Size texts; the first call of the process fixes the unit table (the test starts from a
// forgotten choice, so it holds whatever ran before it).
#include "util/size_format.h"

#include <gtest/gtest.h>

namespace {

TEST(SizeFormatTest, UnitsAndTheTableChosenByTheFirstCall) {
  util::ResetSizeFormatForTesting();
  EXPECT_EQ(util::FormatSize(419430400, false), L"400.00MB");  // first call: unspaced
  struct Case {
    int64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0B"},
      {999, L"999B"},
      {1000, L"0.98KB"},
      {1024, L"1.00KB"},
      {1023999, L"1000.00KB"},  // below 1000 x 1024: still KB
      {1024000, L"0.98MB"},
      {int64_t{5} << 30, L"5.00GB"},
      {int64_t{3} << 40, L"3.00TB"},
      {int64_t{2000} << 40, L"2000.00TB"},  // nothing above TB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::FormatSize(c.bytes, false), c.text) << c.bytes;
  }
  // Asking for the spaced table later changes nothing.
  EXPECT_EQ(util::FormatSize(1000, true), L"0.98KB");
  EXPECT_EQ(util::FormatSize(12, true), L"12B");
}

}  // namespace
