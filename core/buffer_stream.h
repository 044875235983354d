// Byte streams over memory: an input stream reading a block (in place or from its own copy)
// and an output stream appending to a growable block. The binary value encoding reads and
// writes through them. Each stream belongs to the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class IBaseStream {
 public:
  virtual ~IBaseStream() = default;
  // Copies |n| bytes to |buffer|: returns n, 0 when at the end, -1 when fewer than n remain.
  virtual int64_t Read(void* buffer, size_t n) = 0;
  virtual uint64_t Size() const = 0;
  virtual void Close() = 0;
};

class IBufferStream : public IBaseStream {
 public:
  // Reads |size| bytes at |data|: in place, or from a private copy when |copy| is set.
  IBufferStream(const void* data, size_t size, bool copy);
  ~IBufferStream() override;
  IBufferStream(const IBufferStream&) = delete;
  IBufferStream& operator=(const IBufferStream&) = delete;

  int64_t Read(void* buffer, size_t n) override;
  uint64_t Size() const override { return size_; }
  // Frees an owned block; size and position become 0.
  void Close() override;

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }

 protected:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool owned_;
};

class OBaseStream {
 public:
  virtual ~OBaseStream() = default;
  // Appends |n| bytes; returns n.
  virtual int64_t Write(const void* data, size_t n) = 0;
  virtual void Reset() = 0;
  virtual void Close() = 0;
};

class OBufferStream : public OBaseStream {
 public:
  // A first block of 65535 bytes; after Reset the next write starts at 524288.
  static constexpr size_t kInitialCapacity = 0xFFFF;
  static constexpr size_t kCapacityAfterReset = 0x80000;
  // Room kept free behind every write for a longest varint.
  static constexpr size_t kSpareBytes = 10;

  OBufferStream();
  ~OBufferStream() override;
  OBufferStream(const OBufferStream&) = delete;
  OBufferStream& operator=(const OBufferStream&) = delete;

  int64_t Write(const void* data, size_t n) override;
  // Frees the block; length and capacity become 0.
  void Reset() override;
  void Close() override { Reset(); }

  const uint8_t* data() const { return data_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(data_), length_);
  }

 protected:
  // Makes room for |n| more bytes plus the spare bytes, doubling the capacity as needed.
  void Reserve(size_t n);

  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
};
