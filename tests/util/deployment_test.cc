// The deployment table: loopback-only defaults and deployment files replacing parts of it.
#include "util/deployment.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "util/text_util.h"
#include "util/url_util.h"

namespace {

// Accepts only dotted IPv4 text whose first octet is 127. inet_pton fails on host names, so any
// name in the table fails this check. ntohl puts the address in host order, so the shift by 24
// leaves the first octet.
bool IsLoopback(const std::wstring& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, util::WideToUtf8(address).c_str(), &parsed) == 1 &&
         (ntohl(parsed.s_addr) >> 24) == 127;
}

// Gathers every address the built-in table could reach: the configuration host, the hosts of the
// three URLs, the four address lists and every region list. A new entry in any of these is
// therefore checked too.
TEST(DeploymentTest, BuiltInTableReachesOnlyLoopback) {
  const util::Deployment table = util::BuiltInDeployment();
  std::vector<std::wstring> addresses = {table.configuration_host};
  for (const std::wstring* url :
       {&table.analytics_url, &table.download_log_url, &table.user_agreement_url}) {
    addresses.push_back(util::UrlHost(*url));
  }
  for (const auto* list : {&table.public_resolvers, &table.test_host_name_servers,
                           &table.spare_addresses, &table.configuration_addresses}) {
    addresses.insert(addresses.end(), list->begin(), list->end());
  }
  for (const auto& [region, list] : table.region_map) {
    addresses.insert(addresses.end(), list.begin(), list.end());
  }
  for (const std::wstring& address : addresses) {
    EXPECT_TRUE(IsLoopback(address)) << util::WideToUtf8(address);
  }
  // The network test host is only ever resolved by our own client against the name servers
  // above; its name lies in a domain reserved for testing.
  EXPECT_TRUE(table.network_test_host.ends_with(L".test"));
}

// Fixes the length of each list and region, which region's list equals the spare addresses, and
// the one URL that stays on plain HTTP while the other two use HTTPS.
TEST(DeploymentTest, BuiltInTableHasTheNetworkTableShape) {
  const util::Deployment table = util::BuiltInDeployment();
  EXPECT_EQ(table.public_resolvers.size(), 4u);
  EXPECT_EQ(table.dns_port, 53u);
  EXPECT_EQ(table.test_host_name_servers.size(), 4u);
  EXPECT_EQ(table.spare_addresses.size(), 4u);
  EXPECT_EQ(table.configuration_addresses.size(), 6u);
  ASSERT_EQ(table.region_map.size(), 5u);
  const std::pair<const wchar_t*, size_t> regions[] = {
      {L"1.1.1.1", 4}, {L"2.2.2.2", 4}, {L"3.3.3.3", 2}, {L"4.4.4.4", 4}, {L"9.9.9.9", 5}};
  for (const auto& [key, size] : regions) {
    ASSERT_EQ(table.region_map.count(key), 1u) << util::WideToUtf8(key);
    EXPECT_EQ(table.region_map.at(key).size(), size) << util::WideToUtf8(key);
  }
  EXPECT_EQ(table.region_map.at(L"4.4.4.4"), table.spare_addresses);
  EXPECT_EQ(table.download_log_url, L"http://127.0.0.1:8080/api/qv/data/rece_download_data");
  EXPECT_TRUE(util::IsHttps(table.analytics_url));
  EXPECT_TRUE(util::IsHttps(table.user_agreement_url));
  // Addresses are joined in table order with a semicolon, and no separator trails the last one.
  EXPECT_EQ(util::JoinAddresses(table.spare_addresses),
            L"127.0.0.11;127.0.0.12;127.0.0.13;127.0.0.14");
}

// The port is written only when it differs from the scheme's default: 443 for HTTPS, 80 for HTTP.
// So the built-in ports 18443 and 18080 appear in the URL, and the path is appended as given.
TEST(DeploymentTest, ConfigurationUrlsOmitDefaultPorts) {
  util::Deployment table = util::BuiltInDeployment();
  EXPECT_EQ(table.ConfigurationUrl(true, L"/kxminiinstall.txt"),
            L"https://127.0.0.1:18443/kxminiinstall.txt");
  EXPECT_EQ(table.ConfigurationUrl(false, L"/kxminiinstall.txt"),
            L"http://127.0.0.1:18080/kxminiinstall.txt");
  table.configuration_host = L"config.example.test";
  table.configuration_https_port = 443;
  table.configuration_http_port = 80;
  EXPECT_EQ(table.ConfigurationUrl(true, L"/test/kxinstall_public.txt"),
            L"https://config.example.test/test/kxinstall_public.txt");
  EXPECT_EQ(table.ConfigurationUrl(false, L"/x"), L"http://config.example.test/x");
}

// Each Write overwrites the same deploy.json in a directory that lives as long as the test. It
// returns the path as text, both for LoadDeployment and for matching in problem lines.
class DeploymentFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    std::filesystem::path file = dir_ / "deploy.json";
    mdtest::WriteFileBytes(file, content);
    return file.string();
  }
  mdtest::TempDir dir_{"deploy"};
};

// The file names only some keys, so every other value keeps its built-in value, and so does every
// region key it leaves out. A region the file lists gets its list replaced whole. An empty
// analytics_url is taken without a problem.
TEST_F(DeploymentFileTest, ReplacesOnlyTheValuesItNames) {
  std::vector<std::string> problems;
  util::Deployment table = util::LoadDeployment(Write(R"({
      "configuration_host": "config.kelmo.test",
      "configuration_https_port": 443,
      "dns_port": 15353,
      "analytics_url": "",
      "public_resolvers": ["127.0.0.2"],
      "region_map": {"3.3.3.3": ["127.0.0.9", "127.0.0.10", "127.0.0.11"]}
  })"),
                                                &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();

  util::Deployment expected = util::BuiltInDeployment();
  expected.configuration_host = L"config.kelmo.test";
  expected.configuration_https_port = 443;
  expected.dns_port = 15353;
  expected.analytics_url = L"";
  expected.public_resolvers = {L"127.0.0.2"};
  expected.region_map[L"3.3.3.3"] = {L"127.0.0.9", L"127.0.0.10", L"127.0.0.11"};
  EXPECT_EQ(table, expected);
}

// Each file holds one bad value. The whole table must therefore stay built-in, and exactly one
// problem line must appear, naming both the error and the file path. Wrong types, ports above
// 65535, list entries that are not addresses, empty lists, schemes other than HTTP(S), blanks in a
// host, unknown region keys and misspelled keys are all refused.
TEST_F(DeploymentFileTest, BadValuesAreReportedAndKeepTheBuiltInValue) {
  const util::Deployment built_in = util::BuiltInDeployment();
  struct Case {
    std::string content;
    std::string reported;  // a piece of the one expected problem line
  } cases[] = {
      {R"({"dns_port": "53"})", "\"dns_port\" must be a port number"},
      {R"({"dns_port": 70000})", "\"dns_port\" must be a port number"},
      {R"({"spare_addresses": ["127.0.0.1", "host.example"]})", "\"spare_addresses\" must be"},
      {R"({"spare_addresses": []})", "\"spare_addresses\" must be"},
      {R"({"user_agreement_url": "ftp://127.0.0.1/a"})", "\"user_agreement_url\" must be"},
      {R"({"configuration_host": "a b"})", "\"configuration_host\" must be"},
      {R"({"region_map": {"5.5.5.5": ["127.0.0.1"]}})", "unknown region key \"5.5.5.5\""},
      {R"({"region_map": {"1.1.1.1": "127.0.0.1"}})", "\"region_map.1.1.1.1\" must be"},
      {R"({"spare_adresses": ["127.0.0.1"]})", "unknown key \"spare_adresses\""},
      {R"({"dns_port": 53,})", "malformed JSON"},
      // Numbers beyond the integer types and nesting beyond the reader's limit make jsoncpp
      // throw; they are reported like any other bad value.
      {R"({"dns_port": 9223372036854775808})", "\"dns_port\" must be a port number"},
      {R"({"dns_port": 1e19})", "\"dns_port\" must be a port number"},
      {R"({"dns_port": 18446744073709551616})", "\"dns_port\" must be a port number"},
      {std::string(1000, '['), "malformed JSON"},
      {R"(["127.0.0.1"])", "must hold one JSON object"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const std::string file = Write(c.content);
    EXPECT_EQ(util::LoadDeployment(file, &problems), built_in) << c.content;
    ASSERT_EQ(problems.size(), 1u) << c.content;
    EXPECT_NE(problems[0].find(c.reported), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find(file), std::string::npos) << problems[0];
  }
}

// Values are checked one at a time: the rejected dns_port of -1 keeps 53, while the valid
// network_test_host in the same file still applies. A file that cannot be read gives the built-in
// table and one problem line.
TEST_F(DeploymentFileTest, OneBadValueDoesNotSpoilTheOthers) {
  std::vector<std::string> problems;
  util::Deployment table = util::LoadDeployment(
      Write(R"({"dns_port": -1, "network_test_host": "probe.kelmo.test"})"), &problems);
  EXPECT_EQ(problems.size(), 1u);
  EXPECT_EQ(table.dns_port, 53u);
  EXPECT_EQ(table.network_test_host, L"probe.kelmo.test");

  problems.clear();
  EXPECT_EQ(util::LoadDeployment((dir_ / "missing.json").string(), &problems),
            util::BuiltInDeployment());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("cannot be read"), std::string::npos);
}

// GetDeployment serves a process-wide table loaded from the file named by kDeployFileEnv, and
// ReloadDeploymentForTesting reads that file again. Problems go to standard error, prefixed with
// the program name and the file path.
TEST_F(DeploymentFileTest, ProcessTableComesFromTheEnvironment) {
  const std::string file = Write(R"({"spare_addresses": ["127.0.0.5"], "dns_port": "x"})");
  setenv(util::kDeployFileEnv, file.c_str(), 1);
  testing::internal::CaptureStderr();
  util::ReloadDeploymentForTesting();
  std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(util::GetDeployment().spare_addresses, std::vector<std::wstring>{L"127.0.0.5"});
  EXPECT_EQ(util::GetDeployment().dns_port, 53u);
  EXPECT_NE(reported.find("mini_downloader: deployment file " + file + ": \"dns_port\""),
            std::string::npos)
      << reported;

  // Unsetting the variable and reloading brings back the built-in table, so later tests in this
  // process do not see this file.
  unsetenv(util::kDeployFileEnv);
  util::ReloadDeploymentForTesting();
  EXPECT_EQ(util::GetDeployment(), util::BuiltInDeployment());
}

}  // namespace
