// Local time text and the host's address.
#include "util/host_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// FormatLocalTime follows the process time zone, so each check sets TZ and calls tzset first.
// Under CST-8, eight hours ahead of UTC, 22:13:20 becomes 06:13:20 the next day. The old value is
// copied because setenv may invalidate getenv's pointer.
TEST(HostInfoTest, LocalTimeText) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(util::FormatLocalTime(0), L"1970-01-01 00:00:00");
  EXPECT_EQ(util::FormatLocalTime(1700000000), L"2023-11-14 22:13:20");
  setenv("TZ", "CST-8", 1);  // POSIX form: needs no zone database
  tzset();
  EXPECT_EQ(util::FormatLocalTime(1700000000), L"2023-11-15 06:13:20");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(HostInfoTest, LocalIpAddressIsADottedIpv4Address) {
  std::string address = util::LocalIpAddress();
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
}

}  // namespace
