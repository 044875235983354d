// The resume metadata of one download task: one encoded value in a file beside the data file,
// replaced atomically through a temporary file. Part of its task; main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/proto_value.h"

class CTaskMetaFile {
 public:
  // Reads and decodes path into value. False when the file cannot be opened or is empty. Bytes
  // that do not decode whole leave the value null: a partial value is never used.
  bool LoadFile(std::wstring_view path);
  // Encodes value into path + ".mbk", then moves that over path. False (previous file left in
  // place) when the value is empty or any step fails.
  bool Save();

  ProtoValue& value() { return value_; }
  const std::wstring& path() const { return path_; }
  void set_path(std::wstring path) { path_ = std::move(path); }
  int32_t error_code() const { return error_code_; }
  int32_t error_type() const { return error_type_; }

 private:
  ProtoValue value_;
  int32_t error_code_ = 0;
  int32_t error_type_ = 0;
  std::wstring path_;
};
