// The system's one dynamic value: null, 64-bit integer, double, byte string, wide string, array
// of values, or an object mapping wide-string keys (ordered by UTF-16 code units) to values.
// A value exclusively owns its payload and copies deeply. Not synchronised: one thread at a
// time owns a value; it crosses threads by copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/exception.h"

// Orders wide strings by their UTF-16 code units, so that key order is the same whatever the
// width of wchar_t.
struct Utf16KeyLess {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};

class ProtoValue {
 public:
  // The kind numbers are also the type tags of the binary encoding.
  enum Kind : int32_t {
    kNull = 0,
    kInteger = 1,
    kReal = 2,
    kBinary = 3,
    kString = 4,
    kArray = 5,
    kObject = 6,
  };
  using Array = std::vector<ProtoValue>;
  using Object = std::map<std::wstring, ProtoValue, Utf16KeyLess>;

  // Exception codes of ProtoValueException.
  static constexpr int32_t kErrIndex = 1;
  static constexpr int32_t kErrKey = 2;
  static constexpr int32_t kErrType = 3;
  static constexpr int32_t kErrIteratorKey = 4;

  ProtoValue() noexcept : kind_(kNull) { payload_.i = 0; }
  // The default value of |kind|; a kind outside 0..6 gives null.
  explicit ProtoValue(Kind kind);
  // Any integral type (bool included, as 0 or 1) becomes an integer.
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, wchar_t>, int> = 0>
  ProtoValue(T v) noexcept : kind_(kInteger) {  // NOLINT(google-explicit-constructor)
    payload_.i = static_cast<int64_t>(v);
  }
  ProtoValue(double v) noexcept : kind_(kReal) { payload_.d = v; }  // NOLINT
  ProtoValue(const std::wstring& s);                                // NOLINT
  ProtoValue(std::wstring_view s);                                  // NOLINT
  ProtoValue(const wchar_t* s);                                     // NOLINT (null pointer = "")
  ProtoValue(const wchar_t* s, size_t length);
  // A binary value holding a copy of |size| bytes.
  ProtoValue(const void* bytes, size_t size);
  static ProtoValue Binary(std::string_view bytes) {
    return ProtoValue(bytes.data(), bytes.size());
  }

  ProtoValue(const ProtoValue& other);
  ProtoValue(ProtoValue&& other) noexcept;
  // Deep copy into a temporary, then swap: a failed copy leaves this value untouched, and
  // assigning a value its own member is safe.
  ProtoValue& operator=(const ProtoValue& other);
  ProtoValue& operator=(ProtoValue&& other) noexcept;
  ~ProtoValue();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == kNull; }
  void swap(ProtoValue& other) noexcept;
  // Frees the payload; the value becomes null.
  void reset() noexcept;

  // Typed reads. A null value reads as 0, 0.0, "" (shared constants; the value stays null).
  // Any other wrong kind throws code 3.
  const int64_t& integer() const;
  const double& real() const;
  const std::wstring& string() const;
  // The string's characters, NUL-terminated; same rules as string().
  const wchar_t* cstring() const { return string().c_str(); }
  // The bytes of a binary value; null reads as empty; other kinds throw code 3.
  const std::string& binary() const;

  // Modifiable element access: null becomes an empty array first; index == size appends a
  // null element; a larger index or a non-array throws code 1.
  ProtoValue& operator[](size_t index);
  // Read-only element access: the element, or the shared null value. Never throws.
  const ProtoValue& operator[](size_t index) const;
  // Modifiable member access: null becomes an empty object first; a missing key is inserted
  // as null; a non-object throws code 2.
  ProtoValue& operator[](std::wstring_view key);
  // Read-only member access: the member, or the shared null value. Never inserts or throws.
  const ProtoValue& operator[](std::wstring_view key) const;

  // Element count of an array, member count of an object, 0 otherwise.
  size_t size() const;
  // Copies |v| to position size() (null becomes a one-element array); other kinds throw code 1.
  ProtoValue& append(const ProtoValue& v);
  ProtoValue& append(ProtoValue&& v);
  // True only for an object that has |key|.
  bool hasKey(std::wstring_view key) const;

  // Direct access to the containers for walks; null when the value is not of that kind.
  const Array* asArray() const { return kind_ == kArray ? payload_.array : nullptr; }
  const Object* asObject() const { return kind_ == kObject ? payload_.object : nullptr; }

  // Deep structural equality (same kind and equal payloads).
  friend bool operator==(const ProtoValue& a, const ProtoValue& b);

  // The shared read-only constants.
  static const ProtoValue& nullValue();
  static const int64_t& zeroInteger();
  static const double& zeroReal();
  static const std::wstring& emptyString();

 private:
  union Payload {
    int64_t i;
    double d;
    std::string* binary;
    std::wstring* string;
    Array* array;
    Object* object;
  };
  Kind kind_;
  Payload payload_;
};

// A cursor over one ProtoValue: the members of an object in key order, the elements of an
// array, nothing for null, or a single step over a scalar. The value must outlive the cursor
// and must not change while it is walked.
class ProtoIteratorBase {
 public:
  // The ended cursor.
  ProtoIteratorBase();
  static ProtoIteratorBase begin(const ProtoValue& value);
  static ProtoIteratorBase end() { return ProtoIteratorBase(); }

  bool atEnd() const;
  // The current member, element, or the scalar itself; the shared null value once ended.
  const ProtoValue& value() const;
  const ProtoValue& operator*() const { return value(); }
  // The current member's key (empty once ended). On a cursor over anything but an object
  // throws code 4.
  std::wstring key() const;
  // Moves on; leaving the last element ends the cursor. An ended cursor stays ended.
  ProtoIteratorBase& operator++();

  friend bool operator==(const ProtoIteratorBase& a, const ProtoIteratorBase& b);

 private:
  const ProtoValue* container_;
  ProtoValue::Kind kind_ = ProtoValue::kNull;  // kind of the value the cursor was made over
  size_t index_ = 0;                           // array position, or 0/1 for a scalar
  ProtoValue::Object::const_iterator member_;  // object position
};
