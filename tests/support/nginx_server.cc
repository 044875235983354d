/*
 * Builds an nginx configuration from the options and added locations, runs nginx as a foreground
 * child in a private directory, and parses its access log. The constructor checks the addresses,
 * creates the document root and temp directory, and issues any TLS certificate once. Start writes
 * a fresh config on each attempt and waits for nginx's pid file, then for a TCP connect on every
 * address. When it picked the port itself and nginx reports "Address already in use", it retries
 * with a new port, up to three attempts. A port chosen once is kept for later restarts.
 */
#include "tests/support/nginx_server.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/deterministic_content.h"
#include "tests/support/loopback_port.h"
#include "tests/support/throwaway_ca.h"

namespace mdtest {
namespace {

// Applies separately to the pid file and to each address's connect wait.
constexpr auto kStartTimeout = std::chrono::seconds(10);
// How long Stop lets nginx finish after SIGQUIT.
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr int kStartAttempts = 3;  // a freshly probed port can be taken before nginx binds it

// Fields: connection, requests on it, client, server address, server port, method, "uri",
// status, body bytes, "range".
constexpr char kLogFormat[] =
    "$connection $connection_requests $remote_addr $server_addr $server_port $request_method "
    "\\\"$request_uri\\\" $status $body_bytes_sent \\\"$http_range\\\"";

// Returns an empty string when not running as root, or when the user or group lookup fails, so the
// config then has no user directive.
std::string RunAsUserDirective() {
  if (geteuid() != 0) return {};
  // As root nginx would hand its work to "nobody", who cannot read a private temp directory.
  const passwd* pw = getpwuid(geteuid());
  const group* gr = getgrgid(getegid());
  if (!pw || !gr) return {};
  return std::string("user ") + pw->pw_name + " " + gr->gr_name + ";\n";
}

// Splits a log line into space-separated fields, keeping "quoted fields" whole (quotes removed).
std::vector<std::string> SplitLogLine(const std::string& line) {
  // For example, 1 2 "GET /a b" 200 gives {"1", "2", "GET /a b", "200"}. An unclosed quote returns
  // an empty vector, which AccessLog then skips.
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return {};
      fields.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // When no space follows, find returns npos and min turns it into the line's end.
      const size_t end = std::min(line.find(' ', i), line.size());
      fields.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return fields;
}

// The pid file must hold exactly this child's pid, so a leftover file from another process does
// not count. It returns false as soon as the child exits.
bool WaitForPidFile(const std::filesystem::path& pid_file, ChildProcess* process,
                    std::chrono::milliseconds timeout) {
  const std::string expected = std::to_string(process->pid());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && process->Running()) {
    std::string content = ReadFileBytes(pid_file);
    // Strips trailing newlines and spaces before the comparison.
    while (!content.empty() && (content.back() == '\n' || content.back() == ' '))
      content.pop_back();
    if (content == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

NginxServer::NginxServer() : NginxServer(Options{}) {}

// Throws std::invalid_argument for an empty or non-loopback address list. The certificate covers
// tls_names and every address.
NginxServer::NginxServer(Options options) : options_(std::move(options)), dir_("mdnginx") {
  if (options_.addresses.empty()) throw std::invalid_argument("nginx needs an address");
  for (const auto& a : options_.addresses) RequireLoopback(a);
  doc_root_ = dir_ / "www";
  std::filesystem::create_directories(doc_root_);
  std::filesystem::create_directories(dir_ / "tmp");
  // 0 here makes Start pick a port. After that, port_ stays non-zero, so a restart reuses the same
  // port.
  port_ = options_.port;
  if (options_.tls_ca) {
    const auto cert = options_.tls_ca->IssueServerCert(options_.tls_names, options_.addresses);
    cert_pem_ = cert.cert_pem.string();
    key_pem_ = cert.key_pem.string();
  }
}

NginxServer::~NginxServer() { Stop(); }

void NginxServer::AddLocation(NginxLocation location) { locations_.push_back(std::move(location)); }

std::string NginxServer::Config() const {
  const std::string d = dir_.path().string();
  std::ostringstream c;
  // master_process off keeps nginx as one process. Every file path points into the private
  // directory.
  c << RunAsUserDirective() << "master_process off;\n"
    << "pid " << d << "/nginx.pid;\n"
    << "error_log " << d << "/error.log info;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << "  default_type application/octet-stream;\n"
    << "  client_body_temp_path " << d << "/tmp/body;\n"
    << "  proxy_temp_path " << d << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
    << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/tmp/scgi;\n"
    << "  log_format mdtest \"" << kLogFormat << "\";\n";
  if (options_.access_log) c << "  access_log " << d << "/access.log mdtest;\n";
  else c << "  access_log off;\n";
  c << "  sendfile " << (options_.sendfile ? "on" : "off") << ";\n"
    << "  keepalive_requests 100000;\n"
    << "  server {\n";
  for (const auto& a : options_.addresses)
    c << "    listen " << a << ":" << port_ << (tls() ? " ssl" : "") << ";\n";
  c << "    server_name _;\n"
    << "    root " << doc_root_.string() << ";\n";
  if (tls())
    c << "    ssl_certificate " << cert_pem_ << ";\n"
      << "    ssl_certificate_key " << key_pem_ << ";\n";
  if (!options_.limit_rate.empty()) c << "    limit_rate " << options_.limit_rate << ";\n";
  if (!options_.server_extra.empty()) c << "    " << options_.server_extra << "\n";
  bool has_root_location = false;
  for (const auto& l : locations_) {
    // Only a match of exactly "/" counts; "= /" does not, and still gets the extra empty "location
    // / { }".
    if (l.match == "/") has_root_location = true;
    c << "    location " << l.match << " {\n";
    if (!l.limit_rate.empty()) c << "      limit_rate " << l.limit_rate << ";\n";
    if (!l.extra.empty()) c << "      " << l.extra << "\n";
    if (l.return_status != 0) {
      c << "      return " << l.return_status;
      if (!l.return_target.empty()) c << " \"" << l.return_target << "\"";
      c << ";\n";
    }
    c << "    }\n";
  }
  if (!has_root_location) c << "    location / { }\n";
  c << "  }\n}\n";
  return c.str();
}

void NginxServer::Start() {
  // Calling Start while nginx runs does nothing; it does not apply newly added locations.
  if (Running()) return;
  const bool pick_port = port_ == 0;
  std::string failure;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // A new random port on each attempt, so a retry after a port clash does not clash again on the
    // same port.
    if (pick_port) port_ = PickFreePort(options_.addresses);
    const auto conf = dir_ / "nginx.conf";
    WriteFileBytes(conf, Config());
    std::error_code ec;
    // Removes the old error log and pid file, so the pid wait and the failure text come from this
    // attempt only.
    std::filesystem::remove(error_log_path(), ec);
    std::filesystem::remove(dir_ / "nginx.pid", ec);
    // "daemon off;" keeps nginx in the foreground, so the child process is nginx itself and its
    // pid is the one in the pid file.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-p", dir_.path().string(), "-e",
                                 error_log_path().string(), "-c", conf.string(), "-g",
                                 "daemon off;"},
        dir_ / "nginx.out");
    // nginx writes its pid file only after binding every listen socket; a connection alone
    // could reach someone else's listener on a port we were told to use.
    bool up = WaitForPidFile(dir_ / "nginx.pid", process_.get(), kStartTimeout);
    for (const auto& a : options_.addresses) {
      if (!up) break;
      const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
      // Retries in 100 ms connect windows until this address accepts, nginx exits, or ten seconds
      // pass for this address.
      while (!WaitForTcpListener(a, port_, std::chrono::milliseconds(100))) {
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
          up = false;
          break;
        }
      }
      if (!up) break;
    }
    if (up) return;
    // Kills at once with no grace, so a retry starts from a stopped process.
    process_->Stop(SIGKILL, std::chrono::milliseconds(0));
    failure = ReadFileBytes(error_log_path()) + ReadFileBytes(dir_ / "nginx.out");
    // Retries only for a self-picked port that clashed. A fixed port, or any other error, ends the
    // loop and throws.
    if (!pick_port || failure.find("Address already in use") == std::string::npos) break;
  }
  // Resetting makes Running() false and pid() -1 after a failed start.
  process_.reset();
  throw std::runtime_error("nginx did not start (error log " + error_log_path().string() + "):\n" +
                           failure);
}

void NginxServer::Stop() {
  if (!process_) return;
  // SIGQUIT asks nginx for a graceful shutdown, with kStopGrace passed as the wait.
  process_->Stop(SIGQUIT, kStopGrace);
  process_.reset();
}

bool NginxServer::Running() { return process_ && process_->Running(); }

std::string NginxServer::Url(const std::string& path, const std::string& address) const {
  return std::string(tls() ? "https://" : "http://") + HostPort(address) + path;
}

std::string NginxServer::HostPort(const std::string& address) const {
  return (address.empty() ? options_.addresses.front() : address) + ":" + std::to_string(port_);
}

std::filesystem::path NginxServer::MakeFile(const std::string& relative, uint64_t size,
                                            uint64_t seed) {
  const auto path = doc_root_ / relative;
  WriteDeterministicFile(path, size, seed);
  return path;
}

std::filesystem::path NginxServer::WriteFile(const std::string& relative, std::string_view bytes) {
  const auto path = doc_root_ / relative;
  WriteFileBytes(path, bytes);
  return path;
}

std::vector<AccessLogEntry> NginxServer::AccessLog() const {
  std::vector<AccessLogEntry> entries;
  std::istringstream lines(ReadFileBytes(access_log_path()));
  std::string line;
  while (std::getline(lines, line)) {
    const auto f = SplitLogLine(line);
    // kLogFormat has exactly ten fields, so any other count means the line is partial or
    // malformed.
    if (f.size() != 10) continue;
    try {
      AccessLogEntry e;
      e.connection = std::stoull(f[0]);
      e.connection_requests = std::stoull(f[1]);
      e.client_address = f[2];
      e.server_address = f[3];
      e.server_port = static_cast<uint16_t>(std::stoul(f[4]));
      e.method = f[5];
      e.uri = f[6];
      e.status = std::stoi(f[7]);
      e.body_bytes_sent = std::stoull(f[8]);
      // nginx writes "-" when the request had no Range header.
      e.range = f[9] == "-" ? "" : f[9];
      entries.push_back(std::move(e));
    } catch (const std::exception&) {
      continue;
    }
  }
  return entries;
}

}  // namespace mdtest
