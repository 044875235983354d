/*
 * Starts the mini_link relay as a child process with its output in a private temporary directory.
 * It polls that output until the relay reports the port it chose, and later parses the stats file
 * the relay writes with one line per connection. The relay is started with port 0 and the real
 * port is read from the "port N" line. The constructor throws if that line does not appear within
 * ten seconds or the child exits first. The destructor sends SIGTERM.
 */
#include "tests/support/link_emulator.h"

#include <signal.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mdtest {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kPollPause = std::chrono::milliseconds(10);

}  // namespace

LinkEmulator::LinkEmulator(Options options) {
  std::string addresses;
  for (const std::string& a : options.addresses) addresses += (addresses.empty() ? "" : ",") + a;
  const std::filesystem::path out = dir_.path() / "out.txt";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          options.program.string(), "--listen", addresses, "--port", "0", "--upstream-port",
          std::to_string(options.upstream_port), "--rtt-ms", std::to_string(options.rtt_ms),
          "--rate", std::to_string(options.rate), "--stats", (dir_.path() / "stats.txt").string()},
      out);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFileBytes(out);
    const size_t at = text.find("port ");
    // A newline must follow the number, so a half-written "port 41" is not read as port 41 when
    // the full line is "port 41234".
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = static_cast<uint16_t>(std::stoi(text.substr(at + 5)));
      return;
    }
    // Gives up as soon as the child has exited instead of polling out the full ten seconds.
    if (!process_->Running()) break;
    std::this_thread::sleep_for(kPollPause);
  }
  throw std::runtime_error("mini_link did not start: " + ReadFileBytes(out));
}

LinkEmulator::~LinkEmulator() { process_->Stop(SIGTERM); }

std::vector<LinkConnection> LinkEmulator::Connections() const {
  std::vector<LinkConnection> connections;
  std::istringstream lines(ReadFileBytes(dir_.path() / "stats.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    LinkConnection c;
    // Unknown keys are skipped one word at a time. Every line yields one entry, with default
    // values for any field it lacks.
    while (words >> key) {
      if (key == "addr") words >> c.address;
      else if (key == "requests") words >> c.requests;
      else if (key == "s2c") words >> c.server_bytes;
      else if (key == "max_gap_ms") words >> c.max_gap_ms;
      else if (key == "gaps") words >> c.long_gaps;
    }
    connections.push_back(c);
  }
  return connections;
}

}  // namespace mdtest
