/*
 * Implements ProtoValue as a kind tag plus a union. The string, binary, array and object payloads
 * are heap objects owned by the value. Copying allocates a deep copy; moving hands over the
 * pointer and leaves the source null; reset frees the payload by kind. Assignment copies or moves
 * into a temporary first, then swaps. Typed reads and read-only lookups on null or missing values
 * return references into one process-wide set of constants, while modifiable indexing turns null
 * into an array or object on demand. ProtoIteratorBase walks arrays by index, objects by map
 * iterator and scalars in one step, parking every ended cursor on the shared null value.
 */
#include "core/proto_value.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The shared read-only constants, built once per process and never destroyed (so a value read
// during static destruction still finds them).
struct SharedConstants {
  ProtoValue null_value;
  int64_t zero_integer = 0;
  double zero_real = 0.0;
  std::wstring empty_string;
  std::string empty_binary;
};

const SharedConstants& Shared() {
  // A function-local static is initialised only once, even if threads make the first call
  // together.
  static const SharedConstants* constants = new SharedConstants();
  return *constants;
}

// Orders one character the way its UTF-16 code units order: a character above U+FFFF weighs as
// its high surrogate, then its low surrogate.
inline uint32_t Utf16Weight(uint32_t c) {
  // A character below U+10000 weighs as its one unit moved to the high half, so it compares
  // against a pair's high surrogate. U+E000 weighs 0xE0000000 and U+10000 weighs 0xD800DC00, so
  // U+10000 sorts first, as its UTF-16 form does.
  if (c < 0x10000u) return c << 16;
  c -= 0x10000u;
  const uint32_t high = 0xD800u + (c >> 10);
  const uint32_t low = 0xDC00u + (c & 0x3FFu);
  return (high << 16) | low;
}

// Records the throwing site on the exception before throwing it; the macro below passes the
// caller's file and line.
[[noreturn]] void ThrowValueError(int32_t code, const wchar_t* message, const char* file,
                                  int line) {
  ProtoValueException e(code, message);
  e.SetLocation(file, line);
  throw e;
}

#define THROW_VALUE_ERROR(code, message) ThrowValueError((code), (message), __FILE__, __LINE__)

constexpr const wchar_t kIndexMessage[] = L"ProtoValue operator[int] out of range";
constexpr const wchar_t kKeyMessage[] = L"ProtoValue operator[string] wrong type";

}  // namespace

// Compares the common prefix unit by unit; if it matches, the shorter string sorts first. With
// 2-byte wchar_t the units already are UTF-16 and compare directly; with 4-byte wchar_t each
// character is weighed as its UTF-16 form.
bool Utf16KeyLess::operator()(std::wstring_view a, std::wstring_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t ca = static_cast<uint32_t>(a[i]);
    const uint32_t cb = static_cast<uint32_t>(b[i]);
    if (ca == cb) continue;
    if constexpr (sizeof(wchar_t) == 2) return ca < cb;
    return Utf16Weight(ca) < Utf16Weight(cb);
  }
  return a.size() < b.size();
}

// Starts null with a zero payload and sets kind_ only once the payload exists. kNull and any
// number outside the enum reach default and stay null.
ProtoValue::ProtoValue(Kind kind) : kind_(kNull) {
  payload_.i = 0;
  switch (kind) {
    case kInteger:
      kind_ = kInteger;
      payload_.i = 0;
      break;
    case kReal:
      kind_ = kReal;
      payload_.d = 0.0;
      break;
    case kBinary:
      payload_.binary = new std::string();
      kind_ = kBinary;
      break;
    case kString:
      payload_.string = new std::wstring();
      kind_ = kString;
      break;
    case kArray:
      payload_.array = new Array();
      kind_ = kArray;
      break;
    case kObject:
      payload_.object = new Object();
      kind_ = kObject;
      break;
    default: break;
  }
}

ProtoValue::ProtoValue(const std::wstring& s) : kind_(kString) {
  payload_.string = new std::wstring(s);
}

ProtoValue::ProtoValue(std::wstring_view s) : kind_(kString) {
  payload_.string = new std::wstring(s);
}

// A null pointer gives an empty string instead of being passed to the string constructor.
ProtoValue::ProtoValue(const wchar_t* s) : kind_(kString) {
  payload_.string = s ? new std::wstring(s) : new std::wstring();
}

ProtoValue::ProtoValue(const wchar_t* s, size_t length) : kind_(kString) {
  // A null pointer and a length of 0 both give an empty string; the binary constructor below
  // follows the same rule.
  payload_.string = (s && length) ? new std::wstring(s, length) : new std::wstring();
}

ProtoValue::ProtoValue(const void* bytes, size_t size) : kind_(kBinary) {
  payload_.binary =
      (bytes && size) ? new std::string(static_cast<const char*>(bytes), size) : new std::string();
}

// Scalars copy the union as is. Each container kind allocates a deep copy, and nested values are
// copied through this same constructor.
ProtoValue::ProtoValue(const ProtoValue& other) : kind_(kNull) {
  payload_.i = 0;
  switch (other.kind_) {
    case kNull: break;
    case kInteger:
    case kReal: payload_ = other.payload_; break;
    case kBinary: payload_.binary = new std::string(*other.payload_.binary); break;
    case kString: payload_.string = new std::wstring(*other.payload_.string); break;
    case kArray: payload_.array = new Array(*other.payload_.array); break;
    case kObject: payload_.object = new Object(*other.payload_.object); break;
  }
  kind_ = other.kind_;
}

// Takes the payload pointer as is and leaves |other| null, so the source's destructor frees
// nothing.
ProtoValue::ProtoValue(ProtoValue&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
  other.kind_ = kNull;
  other.payload_.i = 0;
}

ProtoValue& ProtoValue::operator=(const ProtoValue& other) {
  // The old payload ends up in |copy| and is freed when this call returns.
  ProtoValue copy(other);
  swap(copy);
  return *this;
}

ProtoValue& ProtoValue::operator=(ProtoValue&& other) noexcept {
  // Take the source first: |other| may live inside this value's own tree.
  ProtoValue taken(std::move(other));
  swap(taken);
  return *this;
}

ProtoValue::~ProtoValue() { reset(); }

void ProtoValue::swap(ProtoValue& other) noexcept {
  std::swap(kind_, other.kind_);
  std::swap(payload_, other.payload_);
}

// The value is made null before its old payload is freed, so it never holds a freed pointer while
// nested values are destroyed.
void ProtoValue::reset() noexcept {
  const Kind kind = kind_;
  const Payload payload = payload_;
  kind_ = kNull;
  payload_.i = 0;
  switch (kind) {
    case kBinary: delete payload.binary; break;
    case kString: delete payload.string; break;
    case kArray: delete payload.array; break;
    case kObject: delete payload.object; break;
    default: break;
  }
}

const int64_t& ProtoValue::integer() const {
  if (kind_ == kInteger) return payload_.i;
  // For a null value the reference points into the shared constants, which are never destroyed.
  if (kind_ == kNull) return Shared().zero_integer;
  THROW_VALUE_ERROR(kErrType, L"ProtoValue::integer wrong type");
}

const double& ProtoValue::real() const {
  if (kind_ == kReal) return payload_.d;
  if (kind_ == kNull) return Shared().zero_real;
  THROW_VALUE_ERROR(kErrType, L"ProtoValue::real wrong type");
}

const std::wstring& ProtoValue::string() const {
  if (kind_ == kString) return *payload_.string;
  if (kind_ == kNull) return Shared().empty_string;
  THROW_VALUE_ERROR(kErrType, L"ProtoValue::string wrong type");
}

const std::string& ProtoValue::binary() const {
  if (kind_ == kBinary) return *payload_.binary;
  if (kind_ == kNull) return Shared().empty_binary;
  THROW_VALUE_ERROR(kErrType, L"ProtoValue::binary wrong type");
}

ProtoValue& ProtoValue::operator[](size_t index) {
  // Example: on a 2-element array, index 2 appends a third, null element and returns it, while
  // index 3 throws code 1. The reference points into the vector, so a later append may move it.
  if (kind_ == kNull) *this = ProtoValue(kArray);
  if (kind_ != kArray) THROW_VALUE_ERROR(kErrIndex, kIndexMessage);
  Array& array = *payload_.array;
  if (index < array.size()) return array[index];
  if (index == array.size()) return array.emplace_back();
  THROW_VALUE_ERROR(kErrIndex, kIndexMessage);
}

const ProtoValue& ProtoValue::operator[](size_t index) const {
  // The kind is tested before payload_.array is touched, so a non-array never reads the union as a
  // vector.
  if (kind_ != kArray || index >= payload_.array->size()) return Shared().null_value;
  return (*payload_.array)[index];
}

ProtoValue& ProtoValue::operator[](std::wstring_view key) {
  if (kind_ == kNull) *this = ProtoValue(kObject);
  if (kind_ != kObject) THROW_VALUE_ERROR(kErrKey, kKeyMessage);
  Object& object = *payload_.object;
  // lower_bound finds the first key not less than |key|; if |key| is also not less than that key,
  // they are equal. Otherwise emplace_hint inserts a null member at that spot without a second
  // search. The transparent comparator lets the lookup use the view without building a string.
  auto it = object.lower_bound(key);
  if (it != object.end() && !object.key_comp()(key, it->first)) return it->second;
  return object.emplace_hint(it, std::wstring(key), ProtoValue())->second;
}

const ProtoValue& ProtoValue::operator[](std::wstring_view key) const {
  if (kind_ != kObject) return Shared().null_value;
  auto it = payload_.object->find(key);
  if (it == payload_.object->end()) return Shared().null_value;
  return it->second;
}

size_t ProtoValue::size() const {
  if (kind_ == kArray) return payload_.array->size();
  if (kind_ == kObject) return payload_.object->size();
  return 0;
}

ProtoValue& ProtoValue::append(const ProtoValue& v) {
  // Copy first: |v| may be an element of this very array and move on reallocation.
  ProtoValue copy(v);
  return append(std::move(copy));
}

ProtoValue& ProtoValue::append(ProtoValue&& v) {
  // |v| is moved out first because it may live inside this array, which can reallocate.
  // (*this)[size()] then takes the append path of operator[]: null becomes an array, while an
  // object or scalar throws code 1.
  ProtoValue taken(std::move(v));
  ProtoValue& slot = (*this)[size()];
  slot.swap(taken);
  return slot;
}

bool ProtoValue::hasKey(std::wstring_view key) const {
  return kind_ == kObject && payload_.object->find(key) != payload_.object->end();
}

// Arrays and objects use the containers' own equality, which comes back here for each element.
// Reals compare with ==, so a NaN never equals itself.
bool operator==(const ProtoValue& a, const ProtoValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case ProtoValue::kNull: return true;
    case ProtoValue::kInteger: return a.payload_.i == b.payload_.i;
    case ProtoValue::kReal: return a.payload_.d == b.payload_.d;
    case ProtoValue::kBinary: return *a.payload_.binary == *b.payload_.binary;
    case ProtoValue::kString: return *a.payload_.string == *b.payload_.string;
    case ProtoValue::kArray: return *a.payload_.array == *b.payload_.array;
    case ProtoValue::kObject: return *a.payload_.object == *b.payload_.object;
  }
  return false;
}

const ProtoValue& ProtoValue::nullValue() { return Shared().null_value; }
const int64_t& ProtoValue::zeroInteger() { return Shared().zero_integer; }
const double& ProtoValue::zeroReal() { return Shared().zero_real; }
const std::wstring& ProtoValue::emptyString() { return Shared().empty_string; }

// ---------------------------------------------------------------------------------------------

ProtoIteratorBase::ProtoIteratorBase() : container_(&ProtoValue::nullValue()) {}

// An empty array or object yields an ended cursor, but kind_ still records the kind, so key() on
// it returns empty instead of throwing. A scalar gets container_ set and index_ 0, which atEnd
// counts as one pending step.
ProtoIteratorBase ProtoIteratorBase::begin(const ProtoValue& value) {
  ProtoIteratorBase it;
  it.kind_ = value.kind();
  switch (value.kind()) {
    case ProtoValue::kNull: return it;
    case ProtoValue::kArray:
      if (value.size() == 0) return it;
      it.container_ = &value;
      it.index_ = 0;
      return it;
    case ProtoValue::kObject:
      if (value.size() == 0) return it;
      it.container_ = &value;
      it.member_ = value.asObject()->begin();
      return it;
    default:
      it.container_ = &value;
      it.index_ = 0;
      return it;
  }
}

// The container's kind decides; for a scalar, index_ 1 means its single step has been taken.
bool ProtoIteratorBase::atEnd() const {
  switch (container_->kind()) {
    case ProtoValue::kNull: return true;
    case ProtoValue::kArray: return index_ >= container_->size();
    case ProtoValue::kObject: return member_ == container_->asObject()->end();
    default: return index_ > 0;
  }
}

const ProtoValue& ProtoIteratorBase::value() const {
  if (atEnd()) return ProtoValue::nullValue();
  switch (container_->kind()) {
    case ProtoValue::kArray: return (*container_->asArray())[index_];
    case ProtoValue::kObject: return member_->second;
    default: return *container_;
  }
}

std::wstring ProtoIteratorBase::key() const {
  // Tests kind_ rather than the container, since an ended cursor's container is the shared null
  // value.
  if (kind_ == ProtoValue::kObject) return atEnd() ? std::wstring() : member_->first;
  THROW_VALUE_ERROR(ProtoValue::kErrIteratorKey, L"ProtoIteratorBase::key() wrong type ");
}

ProtoIteratorBase& ProtoIteratorBase::operator++() {
  if (atEnd()) return *this;
  switch (container_->kind()) {
    case ProtoValue::kArray: ++index_; break;
    case ProtoValue::kObject: ++member_; break;
    default: ++index_; break;
  }
  // Past the last item, the cursor is parked on the shared null value with its position cleared,
  // so it equals end() and every other ended cursor.
  if (atEnd()) {
    container_ = &ProtoValue::nullValue();
    index_ = 0;
    member_ = {};
  }
  return *this;
}

bool operator==(const ProtoIteratorBase& a, const ProtoIteratorBase& b) {
  const bool a_end = a.atEnd();
  const bool b_end = b.atEnd();
  // Two ended cursors are equal whatever they walked; live array and object cursors must share
  // both container and position.
  if (a_end || b_end) return a_end && b_end;
  const ProtoValue::Kind kind = a.container_->kind();
  if (kind != b.container_->kind()) return false;
  switch (kind) {
    case ProtoValue::kArray: return a.container_ == b.container_ && a.index_ == b.index_;
    case ProtoValue::kObject: return a.container_ == b.container_ && a.member_ == b.member_;
    default: return true;
  }
}
