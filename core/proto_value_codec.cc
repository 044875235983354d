/*
 * Encodes ProtoValue trees as bytes and decodes them back. Each value starts with its kind number
 * as a tag byte. Integers follow as a varint of their 64-bit two's-complement form and reals as
 * the double's raw bytes in host order. Binaries and strings follow as a varint byte length and
 * the bytes, strings in UTF-16LE. Arrays follow as a varint count and the elements; objects as a
 * varint count and key/value pairs, each key stored like a string. OProtoValueStream appends to
 * its buffer, and IProtoValueStream reads from a position in a fixed byte range. In whole mode,
 * data that ends early is an error; otherwise, a value cut short is kept as far as it goes.
 */
#include "core/proto_value_codec.h"

#include <cstring>

#include "platform/text.h"

namespace {

constexpr uint8_t kVarintMore = 0x80;
constexpr uint8_t kVarintBits = 0x7F;

// Reads a little-endian UTF-16 string of |n| bytes (an odd last byte is dropped).
std::wstring Utf16leUnits(const uint8_t* p, size_t n) {
  std::wstring out;
  const size_t units = n / 2;
  out.resize(units);
  for (size_t i = 0; i < units; ++i) {
    out[i] = static_cast<wchar_t>(p[2 * i] | (p[2 * i + 1] << 8));
  }
  // With 4-byte wchar_t a high surrogate followed by a low one becomes one character: D83D DE00
  // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Lone surrogates stay as they are. Writing back
  // into the same string works because w never passes r.
  if constexpr (sizeof(wchar_t) == 4) {
    // Join surrogate pairs into one character.
    size_t w = 0;
    for (size_t r = 0; r < units; ++r) {
      uint32_t c = static_cast<uint32_t>(out[r]);
      if (c >= 0xD800 && c < 0xDC00 && r + 1 < units) {
        const uint32_t low = static_cast<uint32_t>(out[r + 1]);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++r;
        }
      }
      out[w++] = static_cast<wchar_t>(c);
    }
    out.resize(w);
  }
  return out;
}

constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kReplacementChar = 0xFFFD;

// The UTF-16 units of one character as the encoding writes it. A lone surrogate (the decoder
// keeps those) is written back as the unit it was, so text read from stored data is stored
// again unchanged; only what UTF-16 cannot hold at all becomes U+FFFD.
int Utf16UnitsOf(wchar_t wc, uint16_t units[2]) {
  const uint32_t c = static_cast<uint32_t>(wc);
  if (c < kFirstSupplementary) {
    units[0] = static_cast<uint16_t>(c);
    return 1;
  }
  if (c > kLastCodePoint) {
    units[0] = static_cast<uint16_t>(kReplacementChar);
    return 1;
  }
  // Example: U+1F600 minus 0x10000 is 0xF600, giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 +
  // 0x200 = 0xDE00.
  units[0] = static_cast<uint16_t>(0xD800 + ((c - kFirstSupplementary) >> 10));
  units[1] = static_cast<uint16_t>(0xDC00 + ((c - kFirstSupplementary) & 0x3FF));
  return 2;
}

// Counts with the same unit rule PutUtf16le uses, so the length prefix written before a string
// matches the bytes that follow.
size_t Utf16leByteCount(std::wstring_view text) {
  size_t units = 0;
  uint16_t unused[2];
  for (wchar_t wc : text) units += Utf16UnitsOf(wc, unused);
  return 2 * units;
}

// Writes the UTF-16LE bytes of |text| (Utf16leByteCount of them) to |out|.
void PutUtf16le(std::wstring_view text, uint8_t* out) {
  for (wchar_t wc : text) {
    uint16_t units[2];
    const int n = Utf16UnitsOf(wc, units);
    for (int i = 0; i < n; ++i) {
      *out++ = static_cast<uint8_t>(units[i] & 0xFF);
      *out++ = static_cast<uint8_t>(units[i] >> 8);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

int IProtoValueStream::ReadVarint(uint64_t* out) {
  // Returns the bytes consumed and advances position_ only on success. It returns 0 when no bytes
  // are left, and -1 when no byte with the top bit clear comes within kMaxVarintBytes or before
  // the data ends.
  const size_t left = size_ - position_;
  if (left == 0) return 0;
  const uint8_t* p = data_ + position_;
  uint64_t value = 0;
  if (left >= kMaxVarintBytes) {
    // Fast path: no bounds test per byte.
    for (int i = 0; i < kMaxVarintBytes; ++i) {
      const uint8_t b = p[i];
      // Seven bits per byte, lowest group first: 0xAC 0x02 gives 0x2C + (0x02 << 7) = 300, and 2
      // is returned.
      value |= static_cast<uint64_t>(b & kVarintBits) << (7 * i);
      if (!(b & kVarintMore)) {
        position_ += i + 1;
        *out = value;
        return i + 1;
      }
    }
    return -1;
  }
  for (size_t i = 0; i < left; ++i) {
    const uint8_t b = p[i];
    value |= static_cast<uint64_t>(b & kVarintBits) << (7 * i);
    if (!(b & kVarintMore)) {
      position_ += i + 1;
      *out = value;
      return static_cast<int>(i + 1);
    }
  }
  return -1;  // the data ended inside the varint
}

int64_t IProtoValueStream::ReadValue(ProtoValue& target) { return ReadNested(target, 0); }

// Returns the bytes one value took, 0 when the data ends before its tag, or -1 on error. The tag
// is consumed before the depth test, so a value nested too deep still fails with -1.
int64_t IProtoValueStream::ReadNested(ProtoValue& target, int depth) {
  if (position_ >= size_) return 0;
  const size_t start = position_;
  const uint8_t tag = data_[position_++];
  auto consumed = [&] { return static_cast<int64_t>(position_ - start); };

  // Each array element or object member is read one level deeper, so this bounds recursion on
  // nested input.
  if (depth > kMaxNestingDepth) return -1;

  switch (tag) {
    case ProtoValue::kNull: target.reset(); return consumed();

    case ProtoValue::kInteger: {
      uint64_t v = 0;
      // A missing integer varint fails in either mode.
      if (ReadVarint(&v) <= 0) return -1;
      // Casting the varint back to signed restores negative numbers from their written
      // two's-complement bits.
      target = ProtoValue(static_cast<int64_t>(v));
      return consumed();
    }

    case ProtoValue::kReal: {
      if (remaining() < sizeof(double)) return -1;
      double d;
      std::memcpy(&d, data_ + position_, sizeof d);
      position_ += sizeof d;
      target = ProtoValue(d);
      return consumed();
    }

    case ProtoValue::kBinary:
    case ProtoValue::kString: {
      uint64_t n = 0;
      const int r = ReadVarint(&n);
      // In lenient mode, data ending right after the tag leaves n at 0 and gives an empty value.
      if (r < 0 || (r == 0 && whole_)) return -1;
      if (r > 0 && n > remaining()) return -1;  // checked before any allocation
      const uint8_t* p = data_ + position_;
      position_ += static_cast<size_t>(n);
      if (tag == ProtoValue::kBinary) {
        target = ProtoValue(p, static_cast<size_t>(n));
      } else {
        target = ProtoValue(Utf16leUnits(p, static_cast<size_t>(n)));
      }
      return consumed();
    }

    case ProtoValue::kArray: {
      uint64_t m = 0;
      const int r = ReadVarint(&m);
      if (r < 0 || (r == 0 && whole_)) return -1;
      // Every element present takes at least one byte. An array cut short is filled up with
      // nulls, but only by a few: a count far beyond the bytes left is corruption, and
      // honouring it would allocate without bound.
      if (m > remaining() + kMaxMissingElements) return -1;
      for (uint64_t i = 0; i < m; ++i) {
        ProtoValue element;
        const int64_t got = ReadNested(element, depth + 1);
        if (got < 0 || (got == 0 && whole_)) return -1;
        // Elements are appended to |target|; a target that is neither null nor an array makes
        // append throw, which the decode functions catch. In lenient mode a read of 0 appends a
        // null element, so a count of 3 with only one element left yields that element and two
        // nulls.
        target.append(std::move(element));
      }
      return consumed();
    }

    case ProtoValue::kObject: {
      uint64_t m = 0;
      const int r = ReadVarint(&m);
      if (r < 0 || (r == 0 && whole_)) return -1;
      // Unlike the array count, the member count is not checked against the bytes left; in lenient
      // mode the loop stops early when the data ends at a key or a member.
      for (uint64_t i = 0; i < m; ++i) {
        uint64_t k = 0;
        const int kr = ReadVarint(&k);
        if (kr < 0 || (kr == 0 && whole_)) return -1;
        if (kr == 0) return consumed();  // the data ends at a key
        if (k > remaining()) return -1;
        std::wstring key = Utf16leUnits(data_ + position_, static_cast<size_t>(k));
        position_ += static_cast<size_t>(k);
        // The key is cut at its first NUL character.
        const size_t nul = key.find(L'\0');
        if (nul != std::wstring::npos) key.resize(nul);
        ProtoValue member;
        const int64_t got = ReadNested(member, depth + 1);
        if (got < 0 || (got == 0 && whole_)) return -1;
        if (got == 0) return consumed();  // the data ends at a member value
        // Swapping into target[key] means a repeated key keeps the later member. A target that is
        // neither null nor an object throws code 2.
        target[key].swap(member);
      }
      return consumed();
    }

    default: return -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

int OProtoValueStream::WriteVarint(uint64_t value) {
  // Reserving the longest varint up front lets the loop write without further checks. Each byte
  // carries the low seven bits, with 0x80 set while more follow: 300 is written as 0xAC 0x02.
  Reserve(IProtoValueStream::kMaxVarintBytes);
  uint8_t* p = data_ + length_;
  int n = 0;
  while (value >= kVarintMore) {
    p[n++] = static_cast<uint8_t>(value | kVarintMore);
    value >>= 7;
  }
  p[n++] = static_cast<uint8_t>(value);
  length_ += n;
  return n;
}

int64_t OProtoValueStream::WriteValue(const ProtoValue& value) {
  const size_t start = length_;
  const ProtoValue::Kind kind = value.kind();
  // A kind outside the tag range is refused before anything is written.
  if (kind < ProtoValue::kNull || kind > ProtoValue::kObject) return -1;
  Reserve(1);
  data_[length_++] = static_cast<uint8_t>(kind);

  switch (kind) {
    case ProtoValue::kNull: break;
    // A negative integer has its top bit set, so it takes the longest varint form.
    case ProtoValue::kInteger: WriteVarint(static_cast<uint64_t>(value.integer())); break;
    case ProtoValue::kReal: {
      const double d = value.real();
      Write(&d, sizeof d);
      break;
    }
    case ProtoValue::kBinary: {
      const std::string& b = value.binary();
      WriteVarint(b.size());
      Write(b.data(), b.size());
      break;
    }
    case ProtoValue::kString: {
      const std::wstring& s = value.string();
      const size_t bytes = Utf16leByteCount(s);
      WriteVarint(bytes);
      // Exactly |bytes| are reserved, and PutUtf16le then fills them in place at data_ + length_.
      Reserve(bytes);
      PutUtf16le(s, data_ + length_);
      length_ += bytes;
      break;
    }
    case ProtoValue::kArray: {
      const ProtoValue::Array& array = *value.asArray();
      WriteVarint(array.size());
      for (const ProtoValue& element : array) {
        // A failure inside a nested value returns -1 at once; the bytes already written stay in
        // the stream.
        if (WriteValue(element) < 0) return -1;
      }
      break;
    }
    case ProtoValue::kObject: {
      const ProtoValue::Object& object = *value.asObject();
      WriteVarint(object.size());
      // Members are written in the map's UTF-16 key order, so equal objects encode to equal bytes.
      for (const auto& [key, member] : object) {
        const size_t bytes = Utf16leByteCount(key);
        WriteVarint(bytes);
        Reserve(bytes);
        PutUtf16le(key, data_ + length_);
        length_ += bytes;
        if (WriteValue(member) < 0) return -1;
      }
      break;
    }
  }
  return static_cast<int64_t>(length_ - start);
}

// ---------------------------------------------------------------------------------------------

bool EncodeProtoValue(const ProtoValue& value, std::string& out) {
  OProtoValueStream stream;
  // Any value writes at least its tag byte, so 0 or less means failure, and |out| is then left
  // unchanged.
  if (stream.WriteValue(value) <= 0) return false;
  out.assign(reinterpret_cast<const char*>(stream.data()), stream.length());
  return true;
}

bool DecodeProtoValue(ProtoValue& target, std::string_view bytes) {
  IProtoValueStream stream(bytes.data(), bytes.size(), false);
  try {
    // In lenient mode, success needs only one byte consumed; bytes after the first value are
    // ignored.
    return stream.ReadValue(target) > 0;
  } catch (const ProtoValueException&) {
    return false;  // an array or object read into a target of another kind
  }
}

bool DecodeProtoValueWhole(ProtoValue& target, std::string_view bytes) {
  IProtoValueStream stream(bytes.data(), bytes.size(), false);
  stream.set_whole(true);
  try {
    // The value must take every byte. The empty test is needed because an empty input reads as 0,
    // which would equal its size.
    return !bytes.empty() && stream.ReadValue(target) == static_cast<int64_t>(bytes.size());
  } catch (const ProtoValueException&) {
    return false;
  }
}
