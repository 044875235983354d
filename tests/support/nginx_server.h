// nginx started by a test on loopback: one process (no master/worker split, so it dies with the
// test), listening on one port on one or more 127.x addresses, serving a document root with
// byte ranges, optionally over TLS with a certificate from a ThrowawayCa, with per-location
// rate limits, fixed responses and redirects, and an access log the test can read to count
// requests and connections. Owned by one test; used from the thread that created it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace mdtest {

class ThrowawayCa;

// One `location` block of the server.
struct NginxLocation {
  std::string match = {};          // the location's argument: "/slow/" (prefix) or "= /a" (exact)
  std::string limit_rate = {};     // nginx size, e.g. "20m" (bytes per second per connection);
                                   // nginx sends the first second's worth at once, then keeps
                                   // to the rate
  int return_status = 0;           // non-zero: answer with `return <status> [return_target]`
  std::string return_target = {};  // redirect URL for 301/302/307, else a response text
  std::string extra = {};          // further raw directives, e.g. "add_header X-A b;"
};

// One line of the access log.
struct AccessLogEntry {
  uint64_t connection = 0;           // nginx connection serial number
  uint64_t connection_requests = 0;  // 1 for the first request on a connection
  std::string client_address;
  std::string server_address;
  uint16_t server_port = 0;
  std::string method;
  std::string uri;  // as requested, with the query
  int status = 0;
  uint64_t body_bytes_sent = 0;
  std::string range;  // the request's Range header, empty when absent
};

class NginxServer {
 public:
  struct Options {
    std::vector<std::string> addresses{"127.0.0.1"};  // every one must be 127.x.y.z
    uint16_t port = 0;                                // 0: a free port is picked
    ThrowawayCa* tls_ca = nullptr;                    // set: https with a certificate from it
    std::vector<std::string> tls_names{
        "localhost"};             // DNS names in the certificate (plus addresses)
    std::string limit_rate = {};  // server-wide rate limit, nginx size
    bool access_log = true;
    bool sendfile = true;
    std::string server_extra = {};  // further raw directives of the server block, e.g.
                                    // "keepalive_timeout 1s;"
  };

  NginxServer();
  explicit NginxServer(Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Adds a location; takes effect at the next Start().
  void AddLocation(NginxLocation location);
  // Writes the configuration and starts nginx, returning once every address accepts
  // connections. Throws std::runtime_error with the error log when nginx does not come up.
  // After Stop() it starts again on the same port.
  void Start();
  // Stops nginx (SIGQUIT, then SIGKILL after a grace period); no-op when not running.
  void Stop();
  bool Running();
  // The nginx process id while running, else -1.
  int pid() const { return process_ ? process_->pid() : -1; }

  uint16_t port() const { return port_; }
  const std::vector<std::string>& addresses() const { return options_.addresses; }
  bool tls() const { return options_.tls_ca != nullptr; }
  // "http[s]://<address>:<port>" + path; the address defaults to the first one.
  std::string Url(const std::string& path, const std::string& address = "") const;
  // "<address>:<port>"
  std::string HostPort(const std::string& address = "") const;

  const std::filesystem::path& doc_root() const { return doc_root_; }
  // Writes a file of `size` deterministic bytes (see deterministic_content.h) under the
  // document root; returns its path.
  std::filesystem::path MakeFile(const std::string& relative, uint64_t size, uint64_t seed = 0);
  // Writes `bytes` as a file under the document root; returns its path.
  std::filesystem::path WriteFile(const std::string& relative, std::string_view bytes);

  std::filesystem::path access_log_path() const { return dir_ / "access.log"; }
  std::filesystem::path error_log_path() const { return dir_ / "error.log"; }
  // The access log so far (requests are logged when they end); unparsable lines are skipped.
  std::vector<AccessLogEntry> AccessLog() const;

 private:
  std::string Config() const;

  Options options_;
  TempDir dir_;
  std::filesystem::path doc_root_;
  std::vector<NginxLocation> locations_;
  uint16_t port_ = 0;
  std::string cert_pem_, key_pem_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace mdtest
