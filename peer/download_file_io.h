// The output stream through which one transfer writes the bytes of one block into the task's
// temporary data file, at the block's position. Created by the peer on the main thread for
// each transfer; Write runs on the transfer engine's thread, open and Reset on the main thread
// while no transfer uses the stream.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "core/buffer_stream.h"
#include "core/error_pair.h"
#include "core/file_ex.h"
#include "http/stream_error.h"

class CKXDownloadFileIO : public OBaseStream, public IStreamErrorSource {
 public:
  // Error code of a write with no open file (with type kEtUser).
  static constexpr int32_t kEcNotOpen = 2001;

  CKXDownloadFileIO() = default;
  ~CKXDownloadFileIO() override;

  // Resets, then opens the existing file at path for reading and writing (never created or
  // truncated, shared) and moves to offset. False with the system error recorded when either
  // fails: (1, 2) when the file is not there.
  bool open(std::wstring_view path, int64_t offset);

  // Refuses writes that would take the stream past max_bytes from the opening offset: a
  // server sending more than it was asked for can never overwrite a neighbouring block.
  // Main thread, before the transfer starts.
  void set_write_limit(uint64_t max_bytes);

  // Any thread, while a transfer writes: lowers the limit so that nothing is written after the
  // byte at file offset last (the rest of the answer belongs to another source now). False,
  // changing nothing, when the stream already wrote past last. Once the lowered limit is
  // reached, Write stores the part of a chunk up to it and returns that shorter count, which
  // ends the transfer cleanly after the last byte that was still wanted.
  bool LowerLimitTo(int64_t last);

  // Writes all n bytes at the current position: n, or -1 with the error recorded (type 3,
  // code 2001 when not open; type 1 with the system error when the write fails; type 3, code
  // 2009 when the write limit would be passed). After LowerLimitTo, the part of n up to the
  // lowered limit (see there).
  int64_t Write(const void* data, size_t n) override;
  // Closes the file if open and clears the error.
  void Reset() override;
  // Closes the file: the transfer is over, and the task may rename the data file next. Later
  // writes fail as writes before open do.
  void Close() override;

  ErrorPair GetStreamError() const override { return {error_type_, error_code_}; }

 private:
  // Moves the open file to offset; on failure logs, records the error and closes the file.
  bool Seek(int64_t offset);

  int32_t error_code_ = 0;
  int32_t error_type_ = 0;
  std::wstring path_;
  CFileEx file_;
  // The write limit and the file offset of the next write: the engine thread writes, the main
  // thread may lower the limit meanwhile.
  std::mutex limit_lock_;
  uint64_t remaining_ = std::numeric_limits<uint64_t>::max();
  int64_t position_ = 0;
  bool lowered_ = false;
};
