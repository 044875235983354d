// The compact binary form of a ProtoValue: a one-byte kind tag, then a payload whose integers
// and lengths are base-128 varints. Used for the download engine's resume metadata. The
// streams and functions are plain, thread-agnostic code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/buffer_stream.h"
#include "core/proto_value.h"

class IProtoValueStream : public IBufferStream {
 public:
  using IBufferStream::IBufferStream;
  // Longest varint: 64 bits in groups of 7.
  static constexpr int kMaxVarintBytes = 10;
  // Deepest nesting of arrays and objects accepted; deeper data is treated as corrupt rather
  // than risking the stack.
  static constexpr int kMaxNestingDepth = 1000;
  // How many missing elements an array cut short may be filled up with (as nulls); an array
  // announcing more elements than the bytes left plus this is corrupt.
  static constexpr uint64_t kMaxMissingElements = 64;

  // Reads one varint: the bytes consumed (1..10), 0 at the end, -1 when malformed or cut off.
  int ReadVarint(uint64_t* out);
  // Reads one value into |target|: the bytes consumed, 0 at the end (target untouched), -1 on
  // malformed data (target then partly filled; discard it). A byte count larger than what is
  // left fails before anything is allocated.
  int64_t ReadValue(ProtoValue& target);
  // In whole mode a value cut short is malformed: an array or object that ends before its
  // announced count, or a binary or string tag with nothing after it, fails the read with -1
  // instead of being filled up with nulls or kept partial.
  void set_whole(bool whole) { whole_ = whole; }

 private:
  int64_t ReadNested(ProtoValue& target, int depth);

  bool whole_ = false;
};

class OProtoValueStream : public OBufferStream {
 public:
  // Writes one varint; returns the bytes written.
  int WriteVarint(uint64_t value);
  // Writes |value| whole: the bytes written, or -1 for a kind outside 0..6.
  int64_t WriteValue(const ProtoValue& value);
};

// Encodes |value|; on success assigns the bytes to |out| and returns true.
bool EncodeProtoValue(const ProtoValue& value, std::string& out);
// Decodes one value from |bytes| (read in place) into |target|; true if at least one byte was
// consumed without error.
bool DecodeProtoValue(ProtoValue& target, std::string_view bytes);
// Decodes |bytes| as exactly one value with nothing cut short and nothing after it; false
// otherwise (|target| is then to be discarded). For stored documents that must be used whole
// or not at all.
bool DecodeProtoValueWhole(ProtoValue& target, std::string_view bytes);
