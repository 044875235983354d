// The gap list's merge and subtract rules and the completed-size arithmetic built on them.
#include "download/gap_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using R = CGapList::Range;

CGapList Make(const std::vector<R>& ranges) {
  CGapList g;
  for (const R& r : ranges) EXPECT_TRUE(g.AddRange(r.start, r.end));
  return g;
}

struct AddCase {
  std::vector<R> before;
  R add;
  bool result;
  std::vector<R> after;
};

TEST(GapListTest, AddRangeMergesOverlapsAndAppends) {
  const std::vector<AddCase> cases = {
      {{}, {5, 4}, false, {}},
      {{{0, 9}}, {10, 19}, true, {{0, 9}, {10, 19}}},      // adjacent ranges stay apart
      {{{0, 99}}, {10, 20}, false, {{0, 99}}},             // already contained
      {{{10, 20}, {40, 50}}, {15, 45}, true, {{10, 50}}},  // bridges two ranges
      {{{30, 40}, {0, 5}}, {3, 35}, true, {{0, 40}}},      // both ends extend
      {{{100, 200}, {0, 9}}, {20, 30}, true, {{100, 200}, {0, 9}, {20, 30}}},  // insertion order
      {{{5, 6}, {8, 9}}, {0, 20}, true, {{0, 20}}},                            // swallows several
  };
  for (const AddCase& c : cases) {
    CGapList g = Make(c.before);
    EXPECT_EQ(g.AddRange(c.add.start, c.add.end), c.result) << c.add.start << "-" << c.add.end;
    EXPECT_EQ(g.Ranges(), c.after) << c.add.start << "-" << c.add.end;
  }
}

TEST(GapListTest, SubtractRangeTrimsAndSplits) {
  const std::vector<AddCase> cases = {
      {{{0, 99}}, {10, 9}, false, {{0, 99}}},
      {{{0, 99}}, {0, 99}, true, {}},
      {{{0, 99}}, {0, 9}, true, {{10, 99}}},
      {{{0, 99}}, {90, 200}, true, {{0, 89}}},
      {{{0, 99}}, {10, 19}, true, {{0, 9}, {20, 99}}},  // split keeps order
      {{{0, 9}, {20, 29}, {40, 49}}, {5, 44}, true, {{0, 4}, {45, 49}}},
      {{{0, 9}}, {10, 19}, false, {{0, 9}}},
      {{{7, 7}}, {7, 7}, true, {}},  // one-byte gap
  };
  for (const AddCase& c : cases) {
    CGapList g = Make(c.before);
    EXPECT_EQ(g.SubtractRange(c.add.start, c.add.end), c.result) << c.add.start << "-" << c.add.end;
    EXPECT_EQ(g.Ranges(), c.after) << c.add.start << "-" << c.add.end;
  }
}

TEST(GapListTest, CompletenessAndMissingBytesBelowALimit) {
  CGapList g = Make({{100, 199}, {300, 399}});
  EXPECT_FALSE(g.IsComplete(399));
  EXPECT_FALSE(g.IsComplete(100));
  EXPECT_TRUE(g.IsComplete(99));
  EXPECT_EQ(g.MissingBelow(399), 200);
  EXPECT_EQ(g.MissingBelow(349), 150);
  EXPECT_EQ(g.MissingBelow(99), 0);
  // A range reaching past the limit counts only up to the limit, and never above limit + 1.
  CGapList past = Make({{0, 1000}});
  EXPECT_EQ(past.MissingBelow(9), 10);
  CGapList empty;
  EXPECT_TRUE(empty.IsComplete(1 << 30));
  EXPECT_EQ(empty.MissingBelow(10), 0);
}

}  // namespace
