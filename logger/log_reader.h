// Reads a log file back: one record at a time, deciphered into its UTF-16 line. For the support
// tool and for tests; the program itself never reads its logs. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class LogReader {
 public:
  // Reads the records of |bytes| in place; the bytes must outlive the reader.
  explicit LogReader(std::string_view bytes) : bytes_(bytes) {}

  // The next line (CR LF included as written). False at the end of the data or at a damaged
  // record; then failed() tells which, and error_offset() is where the damaged record starts.
  bool Next(std::wstring* line);
  bool failed() const { return failed_; }
  uint64_t error_offset() const { return error_offset_; }
  // What is wrong with the damaged record, in English.
  const std::string& error() const { return error_; }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
  bool failed_ = false;
  uint64_t error_offset_ = 0;
  std::string error_;
};
