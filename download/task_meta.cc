/*
 * Converts TaskMeta to and from a ProtoValue object under short keys. Encode writes every scalar
 * and leaves out "log" when it is null and "gl" when there are no gaps. DecodeTaskMeta checks the
 * saved size, the hash, the data file size and then every gap entry, in that order. It fills meta
 * only after all checks pass, and any refusal comes back with a reason text and a default meta.
 */
#include "download/task_meta.h"

#include "platform/format.h"

namespace {

constexpr wchar_t kFileTimeKey[] = L"ft";
constexpr wchar_t kSizeKey[] = L"fs";
constexpr wchar_t kHashKey[] = L"fh";
constexpr wchar_t kP2pBytesKey[] = L"ps";
constexpr wchar_t kElapsedKey[] = L"ct";
constexpr wchar_t kGapsKey[] = L"gl";
constexpr wchar_t kLogKey[] = L"log";
constexpr wchar_t kGapStartKey[] = L"start";
constexpr wchar_t kGapEndKey[] = L"end";

// Returns a pointer rather than a value so callers can tell a missing or non-integer member from a
// stored 0.
const int64_t* IntegerMember(const ProtoValue& object, const wchar_t* key) {
  const ProtoValue& v = object[key];
  return v.kind() == ProtoValue::kInteger ? &v.integer() : nullptr;
}

int64_t IntegerOrZero(const ProtoValue& object, const wchar_t* key) {
  const int64_t* v = IntegerMember(object, key);
  return v != nullptr ? *v : 0;
}

// meta stays default-constructed here, so callers must check accepted() before reading it.
TaskMetaDecoded Refuse(TaskMetaRefusal refusal, std::wstring reason) {
  TaskMetaDecoded decoded;
  decoded.refusal = refusal;
  decoded.reason = std::move(reason);
  return decoded;
}

}  // namespace

ProtoValue TaskMeta::Encode() const {
  ProtoValue value(ProtoValue::kObject);
  value[kFileTimeKey] = file_time;
  value[kSizeKey] = size;
  value[kHashKey] = hash;
  value[kP2pBytesKey] = p2p_bytes;
  value[kElapsedKey] = elapsed_ms;
  if (!log.isNull()) value[kLogKey] = log;
  // Decoding reads an absent "gl" as no gaps, so a complete download encodes and decodes back to
  // an empty gap list.
  if (!gaps.empty()) {
    ProtoValue& list = value[kGapsKey];
    for (const CGapList::Range& r : gaps) {
      ProtoValue range(ProtoValue::kObject);
      range[kGapStartKey] = r.start;
      range[kGapEndKey] = r.end;
      list.append(std::move(range));
    }
  }
  return value;
}

TaskMetaDecoded DecodeTaskMeta(const ProtoValue& stored, const TaskMetaExpectation& expected) {
  const int64_t* size = IntegerMember(stored, kSizeKey);
  if (stored.kind() != ProtoValue::kObject || size == nullptr) {
    return Refuse(TaskMetaRefusal::kNoSavedSize, L"no saved size");
  }
  // Example: a saved 1048576 against an expected 1048577 refuses with "saved size 1048576 differs
  // from 1048577".
  if (*size != expected.size) {
    return Refuse(TaskMetaRefusal::kOtherSize,
                  platform::FormatW(L"saved size %lld differs from %lld", *size, expected.size));
  }
  const ProtoValue& hash = stored[kHashKey];
  if (hash.kind() != ProtoValue::kString || hash.string() != expected.hash) {
    return Refuse(
        TaskMetaRefusal::kOtherHash,
        platform::FormatW(L"saved hash %s differs from %s",
                          hash.kind() == ProtoValue::kString ? hash.string() : std::wstring(),
                          expected.hash));
  }
  // An unopenable data file has the size -1, which never equals a non-negative expected size, so
  // it is refused here.
  if (expected.data_file_size != expected.size) {
    return Refuse(TaskMetaRefusal::kDataFileSize,
                  platform::FormatW(L"data file size %lld differs from %lld",
                                    expected.data_file_size, expected.size));
  }

  TaskMetaDecoded decoded;
  TaskMeta& meta = decoded.meta;
  // Every saved gap must be a range of this file: an entry that is not one means the list is
  // not the one that was saved, and any byte it fails to name would count as present.
  const ProtoValue& list = stored[kGapsKey];
  if (!list.isNull()) {
    const ProtoValue::Array* entries = list.asArray();
    if (entries == nullptr) {
      return Refuse(TaskMetaRefusal::kGapListNotList, L"saved gap list is not a list");
    }
    meta.gaps.reserve(entries->size());
    for (size_t i = 0; i < entries->size(); ++i) {
      const ProtoValue& r = (*entries)[i];
      const bool is_object = r.kind() == ProtoValue::kObject;
      const int64_t* s = is_object ? IntegerMember(r, kGapStartKey) : nullptr;
      const int64_t* e = is_object ? IntegerMember(r, kGapEndKey) : nullptr;
      if (s == nullptr || e == nullptr) {
        return Refuse(TaskMetaRefusal::kGapNotRange,
                      platform::FormatW(L"saved gap %lld is not a range", static_cast<int64_t>(i)));
      }
      // With a size of 1000, gap 990-999 passes, while 990-1000 (end not below size) and 5-4 (end
      // before start) are refused.
      if (*s < 0 || *e < *s || *e >= expected.size) {
        return Refuse(TaskMetaRefusal::kGapOutsideFile,
                      platform::FormatW(L"saved gap %lld-%lld lies outside the file", *s, *e));
      }
      meta.gaps.push_back(CGapList::Range{*s, *e});
    }
  }
  // These members need no check; a missing or non-integer member reads as 0.
  meta.file_time = IntegerOrZero(stored, kFileTimeKey);
  meta.size = *size;
  // The check on "fh" above already proved this member is a string.
  meta.hash = hash.string();
  meta.p2p_bytes = IntegerOrZero(stored, kP2pBytesKey);
  meta.elapsed_ms = IntegerOrZero(stored, kElapsedKey);
  // The log member is taken as stored; its shape is not checked.
  meta.log = stored[kLogKey];
  return decoded;
}
