// The stored form of resume metadata: which stored values a resuming task may use, why the
// others are refused, and that files written by earlier versions of the engine still read and
// re-encode byte for byte.
#include "download/task_meta.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/proto_value_codec.h"
#include "tests/support/temp_dir.h"

namespace {

using R = CGapList::Range;

// kSize is the stored "fs" value and, by default, both the expected size and the data file size,
// so a case that changes any one of the three no longer matches the other two.
constexpr int64_t kSize = 1000;
const std::wstring kHash = L"0123456789abcdef0123456789abcdef";

// One stored gap is an object with integer "start" and "end"; an accepted record reads it back as
// a range, so Gap(600, 999) becomes {600, 999}.
ProtoValue Gap(int64_t start, int64_t end) {
  ProtoValue r(ProtoValue::kObject);
  r[L"start"] = start;
  r[L"end"] = end;
  return r;
}

// The object without one of its members.
ProtoValue Without(const ProtoValue& object, const wchar_t* key) {
  // Copies every other member into a new object; asObject() is dereferenced directly, so the
  // argument must hold an object.
  ProtoValue out(ProtoValue::kObject);
  for (const auto& [name, member] : *object.asObject()) {
    if (name != key) out[name] = member;
  }
  return out;
}

// Stored metadata as the engine writes it for a kSize file with two gaps.
ProtoValue Stored() {
  ProtoValue v(ProtoValue::kObject);
  v[L"ft"] = 1700000000;
  v[L"fs"] = kSize;
  v[L"fh"] = kHash;
  v[L"ps"] = 7;
  v[L"ct"] = 4500;
  v[L"log"][L"tl"].append(ProtoValue(L"[2026-01-01 00:00:00] [任务状态] 开始下载"));
  // The gaps are appended out of order so the decode test can show that stored order is kept, not
  // sorted. Both end at or below 999, inside a 1000-byte file, while the "gap past the end" case
  // ends at 1000 and is refused.
  v[L"gl"].append(Gap(600, 999));
  v[L"gl"].append(Gap(100, 199));
  return v;
}

// Each case changes a fresh Stored() and checks three things: the kind of refusal, that accepted()
// holds exactly for kNone, and the exact reason text. Gap numbers in the reasons are zero-based
// positions in the stored list, so the integer appended after the two gaps is gap 2. A hash that
// is not text shows as empty in its reason.
TEST(TaskMetaTest, DecodeRefusesWhatDoesNotDescribeThisDownload) {
  struct Case {
    const char* name;
    std::function<void(ProtoValue&)> change;  // applied to Stored()
    // The data file size on disk, passed as the third expectation; the "data file gone" case
    // passes -1.
    int64_t data_file_size;
    TaskMetaRefusal refusal;
    std::wstring reason;
  };
  const std::vector<Case> cases = {
      {"as stored", [](ProtoValue&) {}, kSize, TaskMetaRefusal::kNone, L""},
      {"no gap list", [](ProtoValue& v) { v = Without(v, L"gl"); }, kSize, TaskMetaRefusal::kNone,
       L""},
      {"nothing decoded", [](ProtoValue& v) { v = ProtoValue(); }, kSize,
       TaskMetaRefusal::kNoSavedSize, L"no saved size"},
      {"an array",
       [](ProtoValue& v) {
         // An array holding the right size still gives kNoSavedSize, so the size is taken only
         // from an "fs" member of an object.
         v = ProtoValue(ProtoValue::kArray);
         v.append(ProtoValue(kSize));
       },
       kSize, TaskMetaRefusal::kNoSavedSize, L"no saved size"},
      {"size as text", [](ProtoValue& v) { v[L"fs"] = L"1000"; }, kSize,
       TaskMetaRefusal::kNoSavedSize, L"no saved size"},
      {"other size", [](ProtoValue& v) { v[L"fs"] = kSize + 1; }, kSize,
       TaskMetaRefusal::kOtherSize, L"saved size 1001 differs from 1000"},
      {"other hash", [](ProtoValue& v) { v[L"fh"] = L"0123"; }, kSize, TaskMetaRefusal::kOtherHash,
       L"saved hash 0123 differs from " + kHash},
      {"hash not text", [](ProtoValue& v) { v[L"fh"] = 5; }, kSize, TaskMetaRefusal::kOtherHash,
       L"saved hash  differs from " + kHash},
      {"data file short", [](ProtoValue&) {}, kSize - 1, TaskMetaRefusal::kDataFileSize,
       L"data file size 999 differs from 1000"},
      {"data file gone", [](ProtoValue&) {}, -1, TaskMetaRefusal::kDataFileSize,
       L"data file size -1 differs from 1000"},
      {"gap list an object", [](ProtoValue& v) { v[L"gl"] = ProtoValue(ProtoValue::kObject); },
       kSize, TaskMetaRefusal::kGapListNotList, L"saved gap list is not a list"},
      {"gap an integer", [](ProtoValue& v) { v[L"gl"].append(ProtoValue(7)); }, kSize,
       TaskMetaRefusal::kGapNotRange, L"saved gap 2 is not a range"},
      {"gap without end",
       [](ProtoValue& v) { v[L"gl"][size_t{0}] = Without(v[L"gl"][size_t{0}], L"end"); }, kSize,
       TaskMetaRefusal::kGapNotRange, L"saved gap 0 is not a range"},
      {"gap start as text", [](ProtoValue& v) { v[L"gl"][size_t{1}][L"start"] = L"100"; }, kSize,
       TaskMetaRefusal::kGapNotRange, L"saved gap 1 is not a range"},
      // Refused rather than clipped: a list that is not what was saved may leave bytes unnamed.
      {"gap past the end", [](ProtoValue& v) { v[L"gl"].append(Gap(900, kSize)); }, kSize,
       TaskMetaRefusal::kGapOutsideFile, L"saved gap 900-1000 lies outside the file"},
      {"gap before the start", [](ProtoValue& v) { v[L"gl"].append(Gap(-1, 5)); }, kSize,
       TaskMetaRefusal::kGapOutsideFile, L"saved gap -1-5 lies outside the file"},
      {"gap reversed", [](ProtoValue& v) { v[L"gl"].append(Gap(209, 200)); }, kSize,
       TaskMetaRefusal::kGapOutsideFile, L"saved gap 209-200 lies outside the file"},
  };
  // Stored() is rebuilt for every case, so one case's change never reaches the next.
  for (const Case& c : cases) {
    ProtoValue stored = Stored();
    c.change(stored);
    const TaskMetaDecoded d =
        DecodeTaskMeta(stored, TaskMetaExpectation{kSize, kHash, c.data_file_size});
    EXPECT_EQ(d.refusal, c.refusal) << c.name;
    EXPECT_EQ(d.accepted(), c.refusal == TaskMetaRefusal::kNone) << c.name;
    EXPECT_EQ(d.reason, c.reason) << c.name;
  }
}

TEST(TaskMetaTest, DecodeReadsEveryFieldAndMissingCountersAsZero) {
  const TaskMetaDecoded d = DecodeTaskMeta(Stored(), TaskMetaExpectation{kSize, kHash, kSize});
  ASSERT_TRUE(d.accepted()) << d.reason;
  EXPECT_EQ(d.meta.file_time, 1700000000);
  EXPECT_EQ(d.meta.size, kSize);
  EXPECT_EQ(d.meta.hash, kHash);
  EXPECT_EQ(d.meta.p2p_bytes, 7);
  EXPECT_EQ(d.meta.elapsed_ms, 4500);
  EXPECT_EQ(d.meta.gaps, (std::vector<R>{{600, 999}, {100, 199}}));  // stored order kept
  EXPECT_EQ(d.meta.log, Stored()[L"log"]);

  // The sparse record has no ft and no log, ps as text and ct as a real number. It is still
  // accepted, and each of these reads as zero or null, whereas a size given as text is refused.
  ProtoValue sparse = Without(Without(Stored(), L"ft"), L"log");
  sparse[L"ps"] = L"7";
  sparse[L"ct"] = 4.5;
  const TaskMetaDecoded z = DecodeTaskMeta(sparse, TaskMetaExpectation{kSize, kHash, kSize});
  ASSERT_TRUE(z.accepted()) << z.reason;
  EXPECT_EQ(z.meta.file_time, 0);
  EXPECT_EQ(z.meta.p2p_bytes, 0);
  EXPECT_EQ(z.meta.elapsed_ms, 0);
  EXPECT_TRUE(z.meta.log.isNull());
}

TEST(TaskMetaTest, EncodeWritesTheStoredFormAndLeavesOutWhatIsEmpty) {
  const TaskMetaDecoded d = DecodeTaskMeta(Stored(), TaskMetaExpectation{kSize, kHash, kSize});
  ASSERT_TRUE(d.accepted()) << d.reason;
  // Decoding and then encoding an accepted record gives back the stored value exactly, including
  // the gaps in their stored order and the log object.
  EXPECT_EQ(d.meta.Encode(), Stored());

  // With no gaps and a null log, Encode writes neither key, which leaves the five members ft, fs,
  // fh, ps and ct.
  TaskMeta complete = d.meta;
  complete.gaps.clear();
  complete.log = ProtoValue();
  const ProtoValue encoded = complete.Encode();
  EXPECT_FALSE(encoded.hasKey(L"gl")) << "a complete download stores no gap list";
  EXPECT_FALSE(encoded.hasKey(L"log"));
  EXPECT_EQ(encoded.size(), 5u);
}

// A metadata file written by an earlier version of the engine (a download cancelled after its
// first block was under way) resumes with the new code and is written back byte for byte.
TEST(TaskMetaTest, FileFromAnEarlierEngineDecodesAndReencodesByteForByte) {
  // The fixture is read from the source tree, not the build tree.
  const std::string bytes = mdtest::ReadFileBytes(std::string(MD_TEST_SOURCE_DIR) +
                                                  "/tests/download/saved_task_meta.kxmt");
  ASSERT_FALSE(bytes.empty());
  ProtoValue stored;
  ASSERT_TRUE(DecodeProtoValueWhole(stored, bytes));
  // 3 * 1310720 + 500 = 3932660, so the one expected gap runs from 1966330 to 3932659, the second
  // half of the file.
  constexpr int64_t kSavedSize = 3 * 1310720 + 500;
  const TaskMetaDecoded d = DecodeTaskMeta(
      stored, TaskMetaExpectation{kSavedSize, L"ef20e3768e01f39e55e467589e892eca", kSavedSize});
  ASSERT_TRUE(d.accepted()) << d.reason;
  EXPECT_EQ(d.meta.gaps, (std::vector<R>{{kSavedSize / 2, kSavedSize - 1}}));  // half was sent
  EXPECT_EQ(d.meta.log[L"tl"].size(), 4u);

  std::string reencoded;
  // The bytes must match exactly, so Encode must keep the member order and value types that the
  // earlier engine wrote.
  ASSERT_TRUE(EncodeProtoValue(d.meta.Encode(), reencoded));
  EXPECT_EQ(reencoded, bytes);
}

}  // namespace
