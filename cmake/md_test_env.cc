// Linked into every test executable: tells the tests where the source and build trees are,
// unless the environment already says so (a test run by hand from another tree).
#include <cstdlib>

namespace {
const int kTreesExported = [] {
  setenv("MD_SOURCE_DIR", MD_TEST_SOURCE_DIR, 0);
  setenv("MD_BINARY_DIR", MD_TEST_BINARY_DIR, 0);
  return 0;
}();
}  // namespace
