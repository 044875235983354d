// The deployment table. See deployment.h.
#include "util/deployment.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "logger/log.h"
#include "util/text_util.h"

namespace util {
namespace {

// Ports of the demo services on loopback (see README.md, "Deployment file").
constexpr uint32_t kBuiltInConfigHttpsPort = 18443;
constexpr uint32_t kBuiltInConfigHttpPort = 18080;
constexpr uint32_t kDnsPort = 53;
// The upper bound for Port; 0 is rejected separately, so a valid port lies in 1..65535.
constexpr uint32_t kMaxPort = 65535;
constexpr uint32_t kDefaultHttpsPort = 443;
constexpr uint32_t kDefaultHttpPort = 80;

std::vector<std::wstring> Addresses(std::initializer_list<const wchar_t*> list) {
  return std::vector<std::wstring>(list.begin(), list.end());
}

bool IsIpv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find('.', i);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(i, end - i);
    if (piece.empty() || piece.size() > 3 ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(piece) > 255) {
      return false;
    }
    ++parts;
    i = end + 1;
    // Stops after the last part; without this, i = size + 1 would still satisfy nothing useful and
    // the loop would only end on an empty piece.
    if (end == text.size()) break;
  }
  return parts == 4;
}

// Accepts only ASCII letters, digits, '.' and '-'. An IPv4 address passes as well, which is why
// configuration_host accepts either form.
bool IsHostName(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

bool IsHttpUrl(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

// Applies the members of one JSON document to a table, collecting problems.
class DeploymentReader {
 public:
  // The reader writes into an existing table, so any key missing from the file keeps its built-in
  // value. `problems` may be null; Problem then drops messages silently.
  DeploymentReader(const std::string& file, std::vector<std::string>* problems)
      : file_(file), problems_(problems) {}

  void Apply(const Json::Value& root, Deployment* table) {
    if (!root.isObject()) {
      Problem("the file must hold one JSON object");
      return;
    }
    // Keys are handled one at a time and independently. A rejected value only reports a problem
    // and leaves that field unchanged, so the file's other keys still apply.
    for (const std::string& key : root.getMemberNames()) {
      const Json::Value& value = root[key];
      if (key == "configuration_host") {
        String(key, value, IsHostName, "a host name or IPv4 address", &table->configuration_host);
      } else if (key == "configuration_https_port") {
        Port(key, value, &table->configuration_https_port);
      } else if (key == "configuration_http_port") {
        Port(key, value, &table->configuration_http_port);
      } else if (key == "analytics_url") {
        String(key, value, EmptyOr(IsHttpUrl), "an http:// or https:// URL, or empty",
               &table->analytics_url);
      } else if (key == "download_log_url") {
        String(key, value, EmptyOr(IsHttpUrl), "an http:// or https:// URL, or empty",
               &table->download_log_url);
      } else if (key == "user_agreement_url") {
        String(key, value, IsHttpUrl, "an http:// or https:// URL", &table->user_agreement_url);
      } else if (key == "public_resolvers") {
        AddressList(key, value, &table->public_resolvers);
      } else if (key == "dns_port") {
        Port(key, value, &table->dns_port);
      } else if (key == "network_test_host") {
        String(key, value, EmptyOr(IsHostName), "a host name, or empty", &table->network_test_host);
      } else if (key == "test_host_name_servers") {
        AddressList(key, value, &table->test_host_name_servers);
      } else if (key == "spare_addresses") {
        AddressList(key, value, &table->spare_addresses);
      } else if (key == "configuration_addresses") {
        AddressList(key, value, &table->configuration_addresses);
      } else if (key == "region_map") {
        RegionMap(value, &table->region_map);
      } else {
        Problem("unknown key \"" + key + "\" ignored");
      }
    }
  }

  void Problem(const std::string& text) {
    if (problems_) problems_->push_back("deployment file " + file_ + ": " + text);
  }

 private:
  using Check = std::function<bool(const std::string&)>;

  // Wraps a check so that the empty string also passes. This is how analytics_url,
  // download_log_url and network_test_host can be set to "" to turn off their use.
  static Check EmptyOr(Check check) {
    return [check](const std::string& text) { return text.empty() || check(text); };
  }

  void Rejected(const std::string& key, const std::string& expected) {
    Problem("\"" + key + "\" must be " + expected + "; the built-in value is kept");
  }

  // The value is written only after both the type and the form check pass, so on rejection the
  // field keeps its earlier value.
  void String(const std::string& key, const Json::Value& value, const Check& check,
              const std::string& expected, std::wstring* out) {
    if (!value.isString() || !check(value.asString())) return Rejected(key, expected);
    *out = Utf8ToWide(value.asString());
  }

  void Port(const std::string& key, const Json::Value& value, uint32_t* out) {
    // isUInt before asUInt: jsoncpp throws when a number (9223372036854775808, 1e19) does not
    // fit the type asked for.
    if (!value.isUInt() || value.asUInt() < 1 || value.asUInt() > kMaxPort) {
      return Rejected(key, "a port number from 1 to 65535");
    }
    *out = value.asUInt();
  }

  // Collects the addresses into a local vector and assigns it only when every item is a valid IPv4
  // string. An empty array, a non-string item or one bad address leaves *out untouched.
  bool ParseAddresses(const Json::Value& value, std::vector<std::wstring>* out) {
    if (!value.isArray() || value.empty()) return false;
    std::vector<std::wstring> addresses;
    for (const Json::Value& item : value) {
      if (!item.isString() || !IsIpv4(item.asString())) return false;
      addresses.push_back(Utf8ToWide(item.asString()));
    }
    *out = std::move(addresses);
    return true;
  }

  void AddressList(const std::string& key, const Json::Value& value,
                   std::vector<std::wstring>* out) {
    if (!ParseAddresses(value, out)) Rejected(key, "a non-empty array of IPv4 addresses");
  }

  void RegionMap(const Json::Value& value, std::map<std::wstring, std::vector<std::wstring>>* out) {
    if (!value.isObject()) return Rejected("region_map", "an object of region key -> addresses");
    for (const std::string& region : value.getMemberNames()) {
      std::wstring key = Utf8ToWide(region);
      // Only the five kRegionKeys are accepted. Any other key is reported and skipped, so the map
      // never gains new regions from the file.
      if (std::find(std::begin(kRegionKeys), std::end(kRegionKeys), key) == std::end(kRegionKeys)) {
        Problem("unknown region key \"" + region +
                "\" ignored (keys: 1.1.1.1 2.2.2.2 3.3.3.3 4.4.4.4 9.9.9.9)");
        continue;
      }
      // operator[] finds the existing built-in list for this key, because BuiltInDeployment fills
      // all five keys. A failed parse therefore leaves that list as it was.
      if (!ParseAddresses(value[region], &(*out)[key])) {
        Rejected("region_map." + region, "a non-empty array of IPv4 addresses");
      }
    }
  }

  std::string file_;
  std::vector<std::string>* problems_;
};

std::mutex g_table_mutex;
// Only creation and replacement take the lock; callers then read through the returned reference
// without it.
std::unique_ptr<Deployment> g_table;  // guarded by g_table_mutex for creation and reload

// An unset or empty variable gives the built-in table without touching the file system. Each
// problem goes both to stderr and to the log.
Deployment LoadFromEnvironment() {
  const char* file = std::getenv(kDeployFileEnv);
  if (!file || !*file) return BuiltInDeployment();
  std::vector<std::string> problems;
  Deployment table = LoadDeployment(file, &problems);
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "mini_downloader: %s\n", problem.c_str());
    LOG_WARN(L"%s", Utf8ToWide(problem));
  }
  return table;
}

}  // namespace

std::wstring Deployment::ConfigurationUrl(bool https, std::wstring_view path) const {
  const uint32_t port = https ? configuration_https_port : configuration_http_port;
  std::wstring url = https ? L"https://" : L"http://";
  url += configuration_host;
  if (port != (https ? kDefaultHttpsPort : kDefaultHttpPort)) {
    url += L":" + std::to_wstring(port);
  }
  url += path;
  return url;
}

Deployment BuiltInDeployment() {
  Deployment t;
  t.configuration_host = L"127.0.0.1";
  t.configuration_https_port = kBuiltInConfigHttpsPort;
  t.configuration_http_port = kBuiltInConfigHttpPort;
  t.analytics_url = L"https://127.0.0.1:18444/bigdata/collect";
  t.download_log_url = L"http://127.0.0.1:8080/api/qv/data/rece_download_data";
  t.user_agreement_url = L"https://127.0.0.1:18443/agreement.html";
  t.public_resolvers = Addresses({L"127.0.0.61", L"127.0.0.62", L"127.0.0.63", L"127.0.0.64"});
  t.dns_port = kDnsPort;
  t.network_test_host = L"nettest.mini-downloader.test";
  t.test_host_name_servers =
      Addresses({L"127.0.0.71", L"127.0.0.72", L"127.0.0.73", L"127.0.0.74"});
  t.spare_addresses = Addresses({L"127.0.0.11", L"127.0.0.12", L"127.0.0.13", L"127.0.0.14"});
  t.configuration_addresses = Addresses(
      {L"127.0.0.21", L"127.0.0.22", L"127.0.0.23", L"127.0.0.24", L"127.0.0.25", L"127.0.0.26"});
  t.region_map[L"1.1.1.1"] =
      Addresses({L"127.0.0.31", L"127.0.0.32", L"127.0.0.33", L"127.0.0.34"});
  t.region_map[L"2.2.2.2"] =
      Addresses({L"127.0.0.41", L"127.0.0.42", L"127.0.0.43", L"127.0.0.44"});
  t.region_map[L"3.3.3.3"] = Addresses({L"127.0.0.51", L"127.0.0.52"});
  // A copy of the spare list is taken at this point, so a spare_addresses value read from the file
  // later does not change this region's entry.
  t.region_map[L"4.4.4.4"] = t.spare_addresses;
  t.region_map[L"9.9.9.9"] =
      Addresses({L"127.0.0.81", L"127.0.0.82", L"127.0.0.83", L"127.0.0.84", L"127.0.0.85"});
  return t;
}

// Every failure path returns the built-in table, so the caller always gets a complete table plus a
// list of problems.
Deployment LoadDeployment(const std::string& host_path, std::vector<std::string>* problems) {
  Deployment table = BuiltInDeployment();
  DeploymentReader reader(host_path, problems);
  // Opened in binary mode so the bytes reach the JSON reader unchanged.
  std::ifstream in(host_path, std::ios::binary);
  if (!in) {
    reader.Problem("cannot be read; the built-in table is used");
    return table;
  }
  // Strict JSON: no comments, no trailing commas, no duplicate keys, nothing after the object.
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = Json::parseFromStream(builder, in, &root, &errors);
  } catch (const Json::Exception& e) {
    // The reader throws instead of failing at its nesting limit.
    errors = e.what();
  }
  if (!parsed) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    reader.Problem("malformed JSON (" + errors + "); the built-in table is used");
    return table;
  }
  reader.Apply(root, &table);
  return table;
}

const Deployment& GetDeployment() {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  // The first caller loads the table while holding the lock, so concurrent first calls load it
  // only once.
  if (!g_table) g_table = std::make_unique<Deployment>(LoadFromEnvironment());
  return *g_table;
}

void ReloadDeploymentForTesting() {
  // The file is read before the lock is taken. The existing object is then assigned in place, so
  // references returned earlier by GetDeployment still point at the live table.
  Deployment fresh = LoadFromEnvironment();
  std::lock_guard<std::mutex> lock(g_table_mutex);
  if (!g_table) {
    g_table = std::make_unique<Deployment>(std::move(fresh));
  } else {
    *g_table = std::move(fresh);
  }
}

// Example: {"a", "b", "c"} gives "a;b;c". An empty list gives "".
std::wstring JoinAddresses(const std::vector<std::wstring>& addresses) {
  std::wstring joined;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) joined += L";";
    joined += addresses[i];
  }
  return joined;
}

}  // namespace util
