/*
 * Tests how a MAC address and a local IP are derived for the reports. MacFromAdapters and
 * MacFromInterfaceTable each choose an address from a list by different rules. GetMacAddress asks
 * the two readers installed through SetHostIdentitySourcesForTesting in an order that depends on
 * the OS version in the environment, and it remembers its answer. InstallSources swaps in counting
 * readers so that tests can see which reader was asked and how often. GetLocalIp reads the hosts
 * file set for the test and falls back to the host's own interfaces. TearDown restores the real
 * readers, the hosts file and the OS version after every test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "nettool/host_identity.h"
#include "platform/os_version.h"
#include "tests/support/temp_dir.h"

namespace reporttest {
namespace {

using nettool::AdapterInfo;
using nettool::InterfaceRow;

const std::string kMacA("\x00\x16\x3e\x01\x02\x03", 6);
const std::string kMacB("\x52\x54\x00\xaa\xbb\xcc", 6);
// An all-zero address, which both pickers skip.
const std::string kZero(6, '\0');

AdapterInfo Adapter(bool up, const std::string& address, bool loopback = false) {
  AdapterInfo a;
  a.up = up;
  a.loopback = loopback;
  a.physical_address = address;
  return a;
}

// The identity readers, the hosts file and the OS version are process-wide: each test leaves
// the real ones behind it, with nothing remembered.
class HostIdentityTest : public testing::Test {
 protected:
  void TearDown() override {
    nettool::SetHostIdentitySourcesForTesting(nullptr, nullptr);
    nettool::SetHostsFileForTesting("");
    unsetenv(platform::kOsVersionEnv);
  }
};

TEST_F(HostIdentityTest, AdapterMethodTakesTheFirstUsableInterface) {
  struct Case {
    const char* name;
    std::vector<AdapterInfo> adapters;
    std::wstring mac;
  };
  // The first adapter that is up, not loopback and has a non-empty, non-zero address wins. Its
  // first six bytes print as twelve lowercase hex digits, and an empty string is returned when no
  // adapter qualifies.
  const std::vector<Case> cases = {
      {"first down, second up", {Adapter(false, kMacA), Adapter(true, kMacB)}, L"525400aabbcc"},
      {"first of two up", {Adapter(true, kMacA), Adapter(true, kMacB)}, L"00163e010203"},
      {"loopback and zero addresses skipped",
       {Adapter(true, kZero, true), Adapter(true, kZero), Adapter(true, ""), Adapter(true, kMacB)},
       L"525400aabbcc"},
      {"long addresses give their first six bytes",
       {Adapter(true, kMacA + "\x77\x88")},
       L"00163e010203"},
      {"nothing usable", {Adapter(false, kMacA), Adapter(true, kZero, true)}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nettool::MacFromAdapters(c.adapters), c.mac);
  }
}

TEST_F(HostIdentityTest, InterfaceTableWalkKeepsTheLastEthernetRow) {
  struct Case {
    const char* name;
    std::vector<InterfaceRow> rows;
    std::wstring mac;
  };
  // An address with this content counts as a dial-up row and is skipped like a zero one.
  const std::string dial_up("DEST\0\0", 6);
  // Unlike the adapter rule, the last usable row of type 6 (the Ethernet rows in the case names)
  // wins, and rows of any other type are ignored.
  const std::vector<Case> cases = {
      {"two Ethernet rows: the last", {{6, kMacA}, {6, kMacB}}, L"525400aabbcc"},
      {"other types skipped", {{6, kMacA}, {24, kMacB}, {1, kMacB}}, L"00163e010203"},
      {"dial-up and zero addresses skipped",
       {{6, kMacA}, {6, dial_up}, {6, kZero}, {6, ""}},
       L"00163e010203"},
      {"no Ethernet row", {{24, kMacA}}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nettool::MacFromInterfaceTable(c.rows), c.mac);
  }
}

struct SourceCounts {
  int adapters = 0;
  int table = 0;
};
// Shared with the reader lambdas below, and reset by each InstallSources call.
SourceCounts g_counts;

void InstallSources(std::vector<AdapterInfo> adapters,
                    std::optional<std::vector<InterfaceRow>> table) {
  g_counts = {};
  // Clears the remembered address, so the next GetMacAddress call asks the new readers.
  nettool::ResetMacAddressForTesting();
  nettool::SetHostIdentitySourcesForTesting(
      [adapters] {
        ++g_counts.adapters;
        return adapters;
      },
      [table] {
        ++g_counts.table;
        return table;
      });
}

TEST_F(HostIdentityTest, TheFirstAnswerIsRemembered) {
  // An answer from the adapters means the interface table is never asked, and the second call is
  // served from memory.
  InstallSources({Adapter(true, kMacA)}, std::vector<InterfaceRow>{{6, kMacB}});
  EXPECT_EQ(nettool::GetMacAddress(), L"00163e010203");
  EXPECT_EQ(nettool::GetMacAddress(), L"00163e010203");
  EXPECT_EQ(g_counts.adapters, 1);
  EXPECT_EQ(g_counts.table, 0);

  // Nothing found anywhere: the empty answer is remembered too.
  InstallSources({}, std::vector<InterfaceRow>{});
  EXPECT_EQ(nettool::GetMacAddress(), L"");
  EXPECT_EQ(nettool::GetMacAddress(), L"");
  EXPECT_EQ(g_counts.adapters, 1);
  EXPECT_EQ(g_counts.table, 1);

  // The table cannot be read at all: nothing is remembered, the next call asks again.
  InstallSources({}, std::nullopt);
  // A nullopt table means the table could not be read, so each call asks again and the table count
  // reaches 2.
  EXPECT_EQ(nettool::GetMacAddress(), L"");
  EXPECT_EQ(nettool::GetMacAddress(), L"");
  EXPECT_EQ(g_counts.table, 2);
  nettool::SetHostIdentitySourcesForTesting(nullptr, nullptr);
}

TEST_F(HostIdentityTest, OldSystemsAskTheInterfaceTableFirst) {
  // With this OS version set, the table is asked first and answers, so the adapters are never
  // asked.
  setenv(platform::kOsVersionEnv, "5.1.2600", 1);
  InstallSources({Adapter(true, kMacA)}, std::vector<InterfaceRow>{{6, kMacB}});
  EXPECT_EQ(nettool::GetMacAddress(), L"525400aabbcc");
  EXPECT_EQ(g_counts.adapters, 0);
  unsetenv(platform::kOsVersionEnv);
  nettool::SetHostIdentitySourcesForTesting(nullptr, nullptr);
}

TEST_F(HostIdentityTest, ThisMachinesInterfacesAreRead) {
  const std::vector<AdapterInfo> adapters = nettool::ReadAdapters();
  bool saw_loopback = false;
  for (const AdapterInfo& a : adapters) saw_loopback |= a.loopback;
  // Reads the real interfaces, so it checks only what every Linux host has. The resulting MAC is
  // either empty or twelve lowercase hex digits.
  EXPECT_TRUE(saw_loopback) << "every Linux host has lo";
  const auto table = nettool::ReadInterfaceTable();
  ASSERT_TRUE(table.has_value());
  EXPECT_FALSE(table->empty());
  nettool::ResetMacAddressForTesting();
  const std::wstring mac = nettool::GetMacAddress();
  EXPECT_TRUE(mac.empty() || mac.size() == 12u);
  EXPECT_EQ(mac.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
}

TEST_F(HostIdentityTest, LocalIpComesFromTheHostsFileEntryOfTheHostName) {
  char name[256] = {};
  // The buffer is one byte larger than the length passed, so the name always stays
  // zero-terminated.
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  mdtest::TempDir dir;
  const std::string hosts = (dir.path() / "hosts").string();
  {
    std::ofstream out(hosts);
    out << "# comment " << name << "\n"
        << "::1 " << name << "\n"
        << "127.0.0.1 localhost\n"
        << "10.9.8.7 other " << name << "  # trailing\n"
        << "10.9.8.8 " << name << "\n";
  }
  nettool::SetHostsFileForTesting(hosts);
  EXPECT_EQ(nettool::GetLocalIp(), "10.9.8.7");

  {
    std::ofstream out(hosts);
    out << "127.0.0.1 localhost\n";
  }
  // Once the hosts file no longer names the host, the address comes from the host's own interfaces
  // instead.
  const std::string fallback = nettool::GetLocalIp();
  EXPECT_FALSE(fallback.empty()) << "the host's own interfaces answer for its name";
  EXPECT_NE(fallback, "10.9.8.7");
  nettool::SetHostsFileForTesting("");
}

}  // namespace
}  // namespace reporttest
