/*
 * Tests a value type whose kind (null, integer, real, binary, string, array, object) is fixed at
 * construction or by the first write. The tests cover typed accessors that throw
 * ProtoValueException on the wrong kind, index and key access that turn a null value into an array
 * or object, deep copies, and assignment from the value's own members. They also cover cursors
 * that walk scalars, arrays and objects. Each expected error goes through ExpectValueError, which
 * checks the error code and message: 1 for index access, 2 for key access, 3 for typed reads, 4
 * for a cursor's key.
 */
#include "core/proto_value.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs |fn|, expecting a ProtoValueException with |code| and |message|.
template <class F>
void ExpectValueError(F fn, int32_t code, const std::wstring& message) {
  // If fn returns normally, ADD_FAILURE records a failure and the test goes on. Any exception
  // other than ProtoValueException passes out of this helper.
  try {
    fn();
    ADD_FAILURE() << "no exception";
  } catch (const ProtoValueException& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.message(), message);
    // The exception carries where it was thrown: a positive line and a file path that contains
    // "proto_value".
    EXPECT_GT(e.line(), 0);
    EXPECT_NE(e.file().find(L"proto_value"), std::wstring::npos);
  }
}

// Each kind builds a value of that kind with no elements.
TEST(ProtoValue, KindConstructorsGiveDefaults) {
  const struct {
    ProtoValue::Kind kind;
    size_t size;
  } cases[] = {{ProtoValue::kNull, 0},   {ProtoValue::kInteger, 0}, {ProtoValue::kReal, 0},
               {ProtoValue::kBinary, 0}, {ProtoValue::kString, 0},  {ProtoValue::kArray, 0},
               {ProtoValue::kObject, 0}};
  for (const auto& c : cases) {
    ProtoValue v(c.kind);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.size(), c.size);
  }
  EXPECT_EQ(ProtoValue(ProtoValue::kInteger).integer(), 0);
  EXPECT_EQ(ProtoValue(ProtoValue::kString).string(), L"");
  // A kind number outside the enum falls back to null rather than failing.
  EXPECT_EQ(ProtoValue(static_cast<ProtoValue::Kind>(9)).kind(), ProtoValue::kNull);
  // The (pointer, length) constructor keeps only the first length characters, so "abc" with 2
  // gives "ab".
  EXPECT_EQ(ProtoValue(L"abc", 2).string(), L"ab");
  // A null character pointer yields an empty string.
  EXPECT_EQ(ProtoValue(static_cast<const wchar_t*>(nullptr)).string(), L"");
  // 1 << 40 does not fit in 32 bits, so this checks that integers keep all 64.
  EXPECT_EQ(ProtoValue(int64_t{1} << 40).integer(), int64_t{1} << 40);
}

TEST(ProtoValue, NullReadsAsSharedDefaultsAndStaysNull) {
  ProtoValue v;
  EXPECT_EQ(v.integer(), 0);
  // Reading a null value hands back shared static defaults, so the addresses match. Reading never
  // allocates, and the value stays null.
  EXPECT_EQ(&v.integer(), &ProtoValue::zeroInteger());
  EXPECT_EQ(v.real(), 0.0);
  EXPECT_EQ(&v.string(), &ProtoValue::emptyString());
  EXPECT_STREQ(v.cstring(), L"");
  EXPECT_TRUE(v.isNull());
}

TEST(ProtoValue, TypedAccessorsRejectOtherKinds) {
  ProtoValue s(L"x");
  ProtoValue i(7);
  ExpectValueError([&] { (void)s.integer(); }, 3, L"ProtoValue::integer wrong type");
  ExpectValueError([&] { (void)i.real(); }, 3, L"ProtoValue::real wrong type");
  ExpectValueError([&] { (void)i.string(); }, 3, L"ProtoValue::string wrong type");
  // size() counts elements only, so a string of one character still reports 0.
  EXPECT_EQ(s.size(), 0u);
}

TEST(ProtoValue, IndexAccessPromotesAppendsAndRejects) {
  ProtoValue v;
  // Non-const indexing turns a null value into an array and appends when the index equals the
  // current size.
  ProtoValue& first = v[0];
  EXPECT_EQ(v.kind(), ProtoValue::kArray);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_TRUE(first.isNull());

  // Only index == size appends. Index 2 on a one-element array throws code 1.
  ExpectValueError([&] { v[2]; }, 1, L"ProtoValue operator[int] out of range");
  EXPECT_EQ(v.size(), 1u);  // a failed access changes nothing
  v[1] = 5;
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].integer(), 5);

  ProtoValue n(3);
  // A non-empty scalar cannot be indexed. append on it fails with the same code and message as
  // indexing.
  ExpectValueError([&] { n[0]; }, 1, L"ProtoValue operator[int] out of range");
  ExpectValueError([&] { n.append(1); }, 1, L"ProtoValue operator[int] out of range");

  const ProtoValue& read_only = v;
  // Const indexing never throws. Out of range, or on a scalar, it returns the shared nullValue().
  EXPECT_TRUE(read_only[7].isNull());
  EXPECT_EQ(&read_only[7], &ProtoValue::nullValue());
  EXPECT_TRUE(static_cast<const ProtoValue&>(n)[0].isNull());
}

TEST(ProtoValue, KeyAccessPromotesInsertsAndRejects) {
  ProtoValue v;
  // Key access on a null value turns it into an object and inserts the key.
  v[L"a"] = 1;
  EXPECT_EQ(v.kind(), ProtoValue::kObject);
  EXPECT_TRUE(v.hasKey(L"a"));
  EXPECT_FALSE(v.hasKey(L"b"));

  const ProtoValue& read_only = v;
  // A const key lookup of a missing key returns null and inserts nothing.
  EXPECT_TRUE(read_only[L"b"].isNull());
  EXPECT_EQ(v.size(), 1u);  // the read-only lookup did not insert

  ProtoValue n(4);
  ExpectValueError([&] { n[L"k"]; }, 2, L"ProtoValue operator[string] wrong type");
  EXPECT_TRUE(static_cast<const ProtoValue&>(n)[L"k"].isNull());
  EXPECT_FALSE(n.hasKey(L"k"));

  // Arrays are not objects either way round.
  ProtoValue array;
  array.append(1);
  // Key access throws code 2 on arrays as well as on scalars.
  ExpectValueError([&] { array[L"k"]; }, 2, L"ProtoValue operator[string] wrong type");
}

TEST(ProtoValue, AppendCopiesIncludingOwnElement) {
  ProtoValue v;
  v.append(ProtoValue(L"one"));
  EXPECT_EQ(v.kind(), ProtoValue::kArray);
  // v[0] refers into v's own storage. Twenty appends force the storage to grow several times, so
  // the element must be copied before growth moves it.
  for (int i = 0; i < 20; ++i) v.append(v[0]);  // the source moves as the vector grows
  EXPECT_EQ(v.size(), 21u);
  EXPECT_EQ(v[20].string(), L"one");
}

TEST(ProtoValue, CopiesAreDeep) {
  ProtoValue source;
  source[L"list"].append(L"x");
  source[L"obj"][L"n"] = 1;
  // Copying is deep, so writes to the copy's nested array and object do not reach the source.
  ProtoValue copy = source;
  copy[L"list"][0] = L"changed";
  copy[L"obj"][L"n"] = 2;
  copy[L"new"] = 3;
  EXPECT_EQ(source[L"list"][0].string(), L"x");
  EXPECT_EQ(source[L"obj"][L"n"].integer(), 1);
  EXPECT_FALSE(source.hasKey(L"new"));

  ProtoValue assigned(5);
  assigned = source;
  // After assignment, an integer value compares equal to the object by content.
  EXPECT_TRUE(assigned == source);
}

TEST(ProtoValue, AssigningOwnMemberIsSafe) {
  ProtoValue v;
  v[L"inner"][L"leaf"] = L"kept";
  // The child is owned by v and dies when v is overwritten. Assignment must take the child's
  // content first.
  v = v[L"inner"];
  EXPECT_EQ(v[L"leaf"].string(), L"kept");
  EXPECT_EQ(v.size(), 1u);

  ProtoValue w;
  w[L"inner"][L"leaf"] = 9;
  // Moving from one's own member has the same hazard as copying from it.
  w = std::move(w[L"inner"]);
  EXPECT_EQ(w[L"leaf"].integer(), 9);

  ProtoValue self(L"self");
  const ProtoValue& alias = self;
  self = alias;
  EXPECT_EQ(self.string(), L"self");
}

TEST(ProtoValue, ResetMakesNull) {
  ProtoValue v;
  v[L"a"].append(1);
  v.reset();
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(v.size(), 0u);
}

// Keys order by UTF-16 code units: upper case before lower case, and a character beyond U+FFFF
// (a surrogate pair, 0xD8xx) before U+E000..U+FFFF although its code point is larger.
TEST(ProtoValue, ObjectKeysWalkInUtf16Order) {
  ProtoValue v;
  for (const wchar_t* key : {L"b", L"a", L"B", L"\U0001F600", L"\uFF21", L"ab", L""}) v[key] = 1;
  std::vector<std::wstring> keys;
  // A cursor walks the object's keys in sorted order until atEnd().
  for (auto it = ProtoIteratorBase::begin(v); !it.atEnd(); ++it) keys.push_back(it.key());
  // The empty key comes first, and "a" comes before "ab" because a prefix sorts first.
  const std::vector<std::wstring> expected = {L"",  L"B",          L"a",     L"ab",
                                              L"b", L"\U0001F600", L"\uFF21"};
  EXPECT_EQ(keys, expected);
}

TEST(ProtoIterator, ScalarGivesOneStepAndNoKey) {
  ProtoValue seven(7);
  auto it = ProtoIteratorBase::begin(seven);
  ASSERT_FALSE(it.atEnd());
  EXPECT_EQ(it.value().integer(), 7);
  // key() on a cursor over a scalar throws code 4.
  ExpectValueError([&] { (void)it.key(); }, 4, L"ProtoIteratorBase::key() wrong type ");
  ++it;
  EXPECT_TRUE(it.atEnd());
  // An ended cursor compares equal to end().
  EXPECT_TRUE(it == ProtoIteratorBase::end());
  ++it;  // advancing an ended cursor keeps it ended
  EXPECT_TRUE(it.atEnd());
}

TEST(ProtoIterator, WalksArraysAndEndsCleanly) {
  ProtoValue a;
  a.append(1);
  a.append(L"two");
  auto it = ProtoIteratorBase::begin(a);
  // A copied cursor stays equal to the original until one of them advances.
  auto copy = it;
  EXPECT_TRUE(it == copy);
  ++it;
  EXPECT_FALSE(it == copy);
  EXPECT_EQ(it.value().string(), L"two");
  ExpectValueError([&] { (void)it.key(); }, 4, L"ProtoIteratorBase::key() wrong type ");
  ++it;
  EXPECT_TRUE(it == ProtoIteratorBase::end());
  // value() on an ended cursor returns null instead of throwing.
  EXPECT_TRUE(it.value().isNull());

  // Both a null value and an empty array start already at their end.
  EXPECT_TRUE(ProtoIteratorBase::begin(ProtoValue()).atEnd());
  EXPECT_TRUE(ProtoIteratorBase::begin(ProtoValue(ProtoValue::kArray)).atEnd());
  // An ended object cursor answers an empty key.
  auto empty_object = ProtoIteratorBase::begin(ProtoValue(ProtoValue::kObject));
  EXPECT_TRUE(empty_object.atEnd());
  EXPECT_EQ(empty_object.key(), L"");
  // Scalar cursors of different kinds differ; of the same kind they are equal.
  ProtoValue one(1), two(2), text(L"t");
  // The values 1 and 2 differ, yet their cursors compare equal, so == on scalar cursors does not
  // look at the value.
  EXPECT_TRUE(ProtoIteratorBase::begin(one) == ProtoIteratorBase::begin(two));
  EXPECT_FALSE(ProtoIteratorBase::begin(one) == ProtoIteratorBase::begin(text));
}

}  // namespace
