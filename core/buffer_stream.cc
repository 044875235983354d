/*
 * Implements the memory streams. The input side reads the caller's block in place or a malloc'd
 * copy that it frees on Close, and the output side appends into a malloc'd block grown by
 * doubling.
 */
#include "core/buffer_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

// A null pointer forces size 0, and an empty copy allocates nothing, so owned_ stays false.
IBufferStream::IBufferStream(const void* data, size_t size, bool copy)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0), owned_(false) {
  if (!copy || size_ == 0) return;
  auto* block = static_cast<uint8_t*>(std::malloc(size_));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, data, size_);
  data_ = block;
  owned_ = true;
}

IBufferStream::~IBufferStream() { Close(); }

int64_t IBufferStream::Read(void* buffer, size_t n) {
  if (position_ >= size_) return 0;
  // Too few bytes left gives -1 without moving: size 10, position 8 and n 4 return -1 and stay at
  // 8.
  if (size_ - position_ < n) return -1;
  if (n) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return static_cast<int64_t>(n);
}

void IBufferStream::Close() {
  if (owned_) std::free(const_cast<uint8_t*>(data_));
  owned_ = false;
  data_ = nullptr;
  size_ = 0;
  position_ = 0;
}

OBufferStream::OBufferStream() {
  data_ = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
  if (!data_) throw std::bad_alloc();
  capacity_ = kInitialCapacity;
}

OBufferStream::~OBufferStream() { std::free(data_); }

void OBufferStream::Reserve(size_t n) {
  // Example: length 65520 and n 10 need 65540, over 65535, so capacity doubles to 131070; after
  // Reset it starts from 524288.
  const size_t needed = length_ + n + kSpareBytes;
  if (needed <= capacity_) return;
  size_t capacity = capacity_ ? capacity_ : kCapacityAfterReset;
  while (capacity < needed) capacity *= 2;
  auto* block = static_cast<uint8_t*>(std::realloc(data_, capacity));
  if (!block) throw std::bad_alloc();
  data_ = block;
  capacity_ = capacity;
}

int64_t OBufferStream::Write(const void* data, size_t n) {
  Reserve(n);
  if (n) std::memcpy(data_ + length_, data, n);
  length_ += n;
  return static_cast<int64_t>(n);
}

void OBufferStream::Reset() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}
