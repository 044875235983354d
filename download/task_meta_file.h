// The resume metadata of one download task: one encoded value in a file beside the data file,
// replaced atomically through a temporary file. Part of its task; used on the main thread.
//
// Saving after every finished block must not hold up the main thread: replacing a file by a
// rename can block for tens of milliseconds while the disk is busy with the download itself,
// and the main thread is the one that hands the next block to an idle peer. SaveInBackground
// therefore encodes the value on the caller's thread and leaves the file work to a writer
// thread of this object. Writes happen in order; an encoding not yet started when a newer one
// arrives is replaced by the newer one (it holds everything the older one did). Save, LoadFile,
// Delete and the destructor first finish the writer's work, so the file on disk is never older
// than what the caller last saved synchronously, and never reappears after Delete.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/error_pair.h"
#include "core/proto_value.h"

class CTaskMetaFile {
 public:
  CTaskMetaFile() = default;
  CTaskMetaFile(const CTaskMetaFile&) = delete;
  CTaskMetaFile& operator=(const CTaskMetaFile&) = delete;
  // Writes a save still pending, then stops the writer thread.
  ~CTaskMetaFile();

  // Reads and decodes path into value. False when the file cannot be opened or is empty. Bytes
  // that do not decode whole (anything cut short, stray bytes after the value) leave the value
  // null: a partial value is never used. Pending background saves are written first.
  bool LoadFile(std::wstring_view path);
  // Encodes value into path + ".mbk", then moves that over path, on the caller's thread, after
  // dropping any background save not yet started and waiting for the one in progress. False
  // (previous file left in place) when the value is empty or any step fails.
  bool Save();
  // Encodes value now and has the writer thread store it as Save would. False when the value
  // is empty or does not encode (nothing is queued); write failures are logged by the writer
  // and leave the previous file in place.
  bool SaveInBackground();
  // Waits until every background save handed over so far is on disk (or has failed).
  void Flush();
  // Drops background saves not yet started, waits for the one in progress, then deletes path
  // (a missing file counts as deleted).
  bool Delete();

  ProtoValue& value() { return value_; }
  const std::wstring& path() const { return path_; }
  void set_path(std::wstring path) { path_ = std::move(path); }
  // The last failure to open the file for a load or a save: (kEtSys, system error code);
  // (0, 0) while none has happened.
  ErrorPair last_error() const;

 private:
  // The encoding of the value, or false when it is empty or does not encode.
  bool Encode(std::string* encoded) const;
  // Writes encoded to path + ".mbk" and moves it over path. Any thread; touches no member but
  // the last error (under mutex_).
  bool WriteEncoded(const std::wstring& path, const std::string& encoded);
  // Drops the pending encoding and waits until the writer is idle. Caller holds lock.
  void CancelPendingLocked(std::unique_lock<std::mutex>& lock);
  void WriterLoop();

  ProtoValue value_;
  std::wstring path_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // writer: work or stop
  std::condition_variable idle_;  // callers: the writer finished an encoding
  ErrorPair last_error_;
  struct PendingSave {
    std::wstring path;
    std::string encoded;
  };
  std::optional<PendingSave> pending_;
  bool writing_ = false;
  bool stop_ = false;
  std::thread writer_;
};
