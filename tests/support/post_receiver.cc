/*
 * Runs post_receiver.py through ScriptServer with a posts directory, and reads each recorded POST
 * back from its own subdirectory. A "request" file holds the request line and headers, and a
 * "body" file holds the body. A "fields" directory holds one file per form field, named by the hex
 * of the field name. SetResponse stages the reply and renames it into place. Posts returns the
 * records in directory-name order, and WaitForPosts polls Posts until enough arrive.
 */
#include "tests/support/post_receiver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

namespace mdtest {
namespace {

// Decodes pairs of hex digits, e.g. "6162" becomes "ab". A trailing odd digit is ignored, and
// non-hex text makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

ReceivedPost ReadRecord(const std::filesystem::path& dir) {
  ReceivedPost post;
  std::istringstream lines(ReadFileBytes(dir / "request"));
  std::getline(lines, post.request_line);
  const size_t a = post.request_line.find(' ');
  const size_t b = post.request_line.rfind(' ');
  // The target is the text between the first and last spaces: "POST /p?q=1 HTTP/1.1" gives
  // "/p?q=1". With only one space the target stays empty.
  if (a != std::string::npos && b > a) post.target = post.request_line.substr(a + 1, b - a - 1);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    // Lines without a colon are skipped. Names are lower-cased, leading spaces of the value are
    // dropped, and a repeated header overwrites the earlier one.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    post.headers[name] = value;
  }
  post.body = ReadFileBytes(dir / "body");
  std::error_code ec;
  // The error_code overload means a missing fields directory yields no fields instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "fields", ec)) {
    const std::string file = entry.path().filename().string();
    const std::string suffix = ".filename";
    // A file "<hex>.filename" holds the file name of part <hex>. A name that is only the suffix
    // falls through to the plain-field branch.
    if (file.size() > suffix.size() && file.ends_with(suffix))
      post.filenames[FromHex(file.substr(0, file.size() - suffix.size()))] =
          ReadFileBytes(entry.path());
    else post.fields[FromHex(file)] = ReadFileBytes(entry.path());
  }
  return post;
}

}  // namespace

PostReceiver::PostReceiver(const std::string& address) : address_(address), dir_("mdposts") {
  std::filesystem::create_directories(dir_ / "posts");
  server_ = std::make_unique<ScriptServer>(
      "post_receiver.py", address, std::vector<std::string>{"--dir", (dir_ / "posts").string()},
      dir_);
}

PostReceiver::~PostReceiver() = default;

std::string PostReceiver::Url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port()) + path;
}

void PostReceiver::SetResponse(int status, const std::string& body) {
  const auto staging = dir_ / "response.tmp";
  WriteFileBytes(staging, std::to_string(status) + "\n" + body);
  // rename replaces "response" in one step, so a reader sees either the old file or the whole new
  // one, never a partial write.
  std::filesystem::rename(staging, dir_ / "posts" / "response");
}

std::vector<ReceivedPost> PostReceiver::Posts() const {
  std::vector<std::filesystem::path> records;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "posts", ec)) {
    const std::string name = entry.path().filename().string();
    // Only directories without a dot in their name are records; the plain "response" file and any
    // dotted name are left out.
    if (entry.is_directory() && name.find('.') == std::string::npos)
      records.push_back(entry.path());
  }
  // Sorting the directory names is what gives the arrival order.
  std::sort(records.begin(), records.end());
  std::vector<ReceivedPost> posts;
  for (const auto& r : records) posts.push_back(ReadRecord(r));
  return posts;
}

std::vector<ReceivedPost> PostReceiver::WaitForPosts(size_t count, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto posts = Posts();
    // At the deadline it returns whatever was recorded, which may be fewer than count, so callers
    // must check the size.
    if (posts.size() >= count || std::chrono::steady_clock::now() >= deadline) return posts;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace mdtest
