#include "core/proto_value_codec.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// "01 AC 02" -> bytes.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

ProtoValue ObjectA1() {
  ProtoValue v;
  v[L"a"] = 1;
  return v;
}

ProtoValue ArrayOfNull() {
  ProtoValue v;
  v.append(ProtoValue());
  return v;
}

TEST(ProtoValueCodec, EncodesExamplesByteForByteAndDecodesBack) {
  const struct {
    ProtoValue value;
    const char* hex;
  } cases[] = {
      {ProtoValue(), "00"},
      {ProtoValue(1), "01 01"},
      {ProtoValue(0), "01 00"},
      {ProtoValue(300), "01 AC 02"},
      {ProtoValue(int64_t{1} << 32), "01 80 80 80 80 10"},
      {ProtoValue(-1), "01 FF FF FF FF FF FF FF FF FF 01"},
      {ProtoValue(1.5), "02 00 00 00 00 00 00 F8 3F"},
      {ProtoValue(L"hi"), "04 04 68 00 69 00"},
      {ProtoValue(L"\U0001F600"), "04 04 3D D8 00 DE"},
      {ProtoValue::Binary(std::string("\x00\xFF", 2)), "03 02 00 FF"},
      {ArrayOfNull(), "05 01 00"},
      {ObjectA1(), "06 01 02 61 00 01 01"},
  };
  for (const auto& c : cases) {
    std::string encoded;
    ASSERT_TRUE(EncodeProtoValue(c.value, encoded)) << c.hex;
    EXPECT_EQ(Hex(encoded), c.hex);
    ProtoValue decoded;
    ASSERT_TRUE(DecodeProtoValue(decoded, encoded)) << c.hex;
    EXPECT_TRUE(decoded == c.value) << c.hex;
  }
}

TEST(ProtoValueCodec, EmptyContainersEncodeButDecodeToNull) {
  std::string encoded;
  ASSERT_TRUE(EncodeProtoValue(ProtoValue(ProtoValue::kArray), encoded));
  EXPECT_EQ(Hex(encoded), "05 00");
  ProtoValue decoded;
  ASSERT_TRUE(DecodeProtoValue(decoded, encoded));
  EXPECT_TRUE(decoded.isNull());
  ASSERT_TRUE(EncodeProtoValue(ProtoValue(ProtoValue::kObject), encoded));
  EXPECT_EQ(Hex(encoded), "06 00");
}

TEST(ProtoValueCodec, MembersAreWrittenInKeyOrder) {
  ProtoValue v;
  v[L"b"] = 2;
  v[L"a"] = 1;
  v[L"B"] = 3;
  std::string encoded;
  ASSERT_TRUE(EncodeProtoValue(v, encoded));
  EXPECT_EQ(Hex(encoded), "06 03 02 42 00 01 03 02 61 00 01 01 02 62 00 01 02");
}

TEST(ProtoValueCodec, VarintsReadAndWrite) {
  const struct {
    uint64_t value;
    const char* hex;
  } cases[] = {{0, "00"},
               {1, "01"},
               {127, "7F"},
               {128, "80 01"},
               {300, "AC 02"},
               {uint64_t{1} << 32, "80 80 80 80 10"},
               {UINT64_MAX, "FF FF FF FF FF FF FF FF FF 01"}};
  for (const auto& c : cases) {
    OProtoValueStream out;
    const int written = out.WriteVarint(c.value);
    EXPECT_EQ(Hex(std::string(out.view())), c.hex);
    // Read back both on the short path (nothing after) and on the fast path (padding after).
    for (const std::string& tail : {std::string(), std::string(12, '\0')}) {
      const std::string bytes = std::string(out.view()) + tail;
      IProtoValueStream in(bytes.data(), bytes.size(), false);
      uint64_t v = 0;
      EXPECT_EQ(in.ReadVarint(&v), written);
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(ProtoValueCodec, MalformedVarints) {
  uint64_t v = 0;
  IProtoValueStream empty(nullptr, 0, false);
  EXPECT_EQ(empty.ReadVarint(&v), 0);
  const std::string cut = Bytes("80 80");
  IProtoValueStream cut_in(cut.data(), cut.size(), false);
  EXPECT_EQ(cut_in.ReadVarint(&v), -1);
  const std::string eleven = Bytes("FF FF FF FF FF FF FF FF FF FF 01");
  IProtoValueStream eleven_in(eleven.data(), eleven.size(), false);
  EXPECT_EQ(eleven_in.ReadVarint(&v), -1);
  // Bits beyond the 64th are dropped.
  const std::string wide = Bytes("FF FF FF FF FF FF FF FF FF 7F");
  IProtoValueStream wide_in(wide.data(), wide.size(), false);
  EXPECT_EQ(wide_in.ReadVarint(&v), 10);
  EXPECT_EQ(v, UINT64_MAX);
}

TEST(ProtoValueCodec, TruncatedAndCorruptInput) {
  const struct {
    const char* hex;
    bool ok;
  } cases[] = {
      {"", false},
      {"01", false},                             // integer tag, nothing after it
      {"02 00 00 00", false},                    // double cut short
      {"07", false},                             // unknown tag
      {"04 05 68 00", false},                    // string longer than the data
      {"03 FF FF FF FF FF FF FF FF 7F", false},  // byte count far beyond the data
      {"06 01 FF FF FF FF 0F 61", false},        // key byte count beyond the data
      {"05 FF FF FF FF 0F", false},              // element count far beyond the data
      {"05 01 07", false},                       // bad element fails the array
      {"06 01 02 61 00 07", false},              // bad member fails the object
      {"04", true},                              // string tag alone: empty string
      {"03", true},                              // binary tag alone: empty binary
  };
  for (const auto& c : cases) {
    ProtoValue v;
    EXPECT_EQ(DecodeProtoValue(v, Bytes(c.hex)), c.ok) << c.hex;
  }
  ProtoValue s;
  ASSERT_TRUE(DecodeProtoValue(s, Bytes("04")));
  EXPECT_EQ(s.kind(), ProtoValue::kString);
  EXPECT_EQ(s.string(), L"");
}

TEST(ProtoValueCodec, CutShortContainersKeepWhatWasRead) {
  // An array announcing 3 elements but holding 1 fills up with nulls.
  ProtoValue array;
  ASSERT_TRUE(DecodeProtoValue(array, Bytes("05 03 00")));
  EXPECT_EQ(array.kind(), ProtoValue::kArray);
  EXPECT_EQ(array.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(array[i].isNull());

  // An object announcing 2 members but holding 1 keeps the one.
  ProtoValue object;
  ASSERT_TRUE(DecodeProtoValue(object, Bytes("06 02 02 61 00 01 01")));
  EXPECT_EQ(object.size(), 1u);
  EXPECT_EQ(object[L"a"].integer(), 1);

  // Data ending after a key keeps the members before it.
  ProtoValue object2;
  ASSERT_TRUE(DecodeProtoValue(object2, Bytes("06 02 02 61 00 01 01 02 62 00")));
  EXPECT_EQ(object2.size(), 1u);
}

// Whole decoding accepts a value only when nothing of it was cut short and nothing follows it:
// every input the lenient decoder fills up or keeps partial is refused.
TEST(ProtoValueCodec, WholeDecodingRefusesAnythingCutShortOrTrailing) {
  const struct {
    const char* hex;
    bool ok;
  } cases[] = {
      {"06 01 02 61 00 01 01", true},
      {"05 01 00", true},
      {"05 00", true},  // empty array: complete, decodes to null
      {"", false},
      {"05 03 00", false},                       // array missing elements
      {"06 02 02 61 00 01 01", false},           // object missing a member
      {"06 02 02 61 00 01 01 02 62 00", false},  // data ends after a key
      {"06 01 02 61 00", false},                 // data ends at a member value
      {"05", false},                             // array tag without a count
      {"04", false},                             // string tag without a count
      {"06 01 02 61 00 01 01 00", false},        // a byte after the value
  };
  for (const auto& c : cases) {
    ProtoValue v;
    EXPECT_EQ(DecodeProtoValueWhole(v, Bytes(c.hex)), c.ok) << c.hex;
  }
  ProtoValue object;
  ASSERT_TRUE(DecodeProtoValueWhole(object, Bytes("06 01 02 61 00 01 01")));
  EXPECT_EQ(object[L"a"].integer(), 1);
}

TEST(ProtoValueCodec, KeysStopAtNulAndRepeatedKeysKeepTheLast) {
  ProtoValue v;
  ASSERT_TRUE(DecodeProtoValue(v, Bytes("06 02 04 61 00 00 00 01 01 02 61 00 01 02")));
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v[L"a"].integer(), 2);
}

// Stored text is UTF-16 units; units that do not pair up are kept as they are in both
// directions, so distinct keys stay distinct and a document reads back the same after saving.
TEST(ProtoValueCodec, UnpairedSurrogatesSurviveARoundTrip) {
  const char* const documents[] = {
      "06 02 02 00 D8 00 02 00 DC 00",  // keys "\xD800" and "\xDC00": no member is lost
      "04 06 00 DC 00 D8 41 00",        // low before high, then 'A'
      "04 06 3D D8 00 DE 00 D8",        // a pair, then a high unit at the end
  };
  for (const char* hex : documents) {
    SCOPED_TRACE(hex);
    ProtoValue first;
    ASSERT_TRUE(DecodeProtoValue(first, Bytes(hex)));
    std::string encoded;
    ASSERT_TRUE(EncodeProtoValue(first, encoded));
    EXPECT_EQ(Hex(encoded), hex);
    ProtoValue second;
    ASSERT_TRUE(DecodeProtoValue(second, encoded));
    EXPECT_EQ(second, first);
  }
  ProtoValue keys;
  ASSERT_TRUE(DecodeProtoValue(keys, Bytes(documents[0])));
  EXPECT_EQ(keys.size(), 2u);
}

TEST(ProtoValueCodec, DeepNestingIsRejectedNotACrash) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += Bytes("05 01");
  deep += Bytes("00");
  ProtoValue v;
  EXPECT_FALSE(DecodeProtoValue(v, deep));

  std::string fine;
  for (int i = 0; i < 100; ++i) fine += Bytes("05 01");
  fine += Bytes("01 07");
  ProtoValue w;
  ASSERT_TRUE(DecodeProtoValue(w, fine));
  const ProtoValue* p = &w;
  for (int i = 0; i < 100; ++i) p = &(*p)[size_t{0}];
  EXPECT_EQ(p->integer(), 7);
}

TEST(ProtoValueCodec, BufferGrowsByDoubling) {
  OBufferStream out;
  EXPECT_EQ(out.capacity(), OBufferStream::kInitialCapacity);
  const std::string chunk(0xFFFF - 10, 'x');
  out.Write(chunk.data(), chunk.size());  // exactly fits with the spare bytes
  EXPECT_EQ(out.capacity(), 0xFFFFu);
  out.Write("y", 1);
  EXPECT_EQ(out.capacity(), 2u * 0xFFFF);
  const std::string big(300000, 'z');
  out.Write(big.data(), big.size());
  EXPECT_EQ(out.capacity(), 8u * 0xFFFF);
  EXPECT_EQ(out.length(), chunk.size() + 1 + big.size());
  out.Reset();
  EXPECT_EQ(out.capacity(), 0u);
  EXPECT_EQ(out.length(), 0u);
  out.Write("a", 1);
  EXPECT_EQ(out.capacity(), OBufferStream::kCapacityAfterReset);
}

TEST(ProtoValueCodec, LargeValueEncodesLikeItsPieces) {
  // A value of several megabytes: an array of strings, each piece encoded alone and joined.
  ProtoValue big;
  std::string expected = Bytes("05 80 02");  // 256 elements
  for (int i = 0; i < 256; ++i) {
    std::wstring s(8192 + i, static_cast<wchar_t>(L'A' + i % 26));
    big.append(ProtoValue(s));
    std::string piece;
    ASSERT_TRUE(EncodeProtoValue(ProtoValue(s), piece));
    expected += piece;
  }
  std::string encoded;
  ASSERT_TRUE(EncodeProtoValue(big, encoded));
  EXPECT_GT(encoded.size(), 4u << 20);
  EXPECT_TRUE(encoded == expected);
  ProtoValue back;
  ASSERT_TRUE(DecodeProtoValue(back, encoded));
  EXPECT_TRUE(back == big);
}

TEST(BufferStreams, InputReadsInPlaceOrFromCopy) {
  std::string data = "abcdef";
  IBufferStream in_place(data.data(), data.size(), false);
  IBufferStream copied(data.data(), data.size(), true);
  data[0] = 'X';
  char buf[4] = {};
  ASSERT_EQ(in_place.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "Xb");
  ASSERT_EQ(copied.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(copied.Read(buf, 5), -1);  // only 4 left
  EXPECT_EQ(copied.Read(buf, 4), 4);
  EXPECT_EQ(copied.Read(buf, 1), 0);  // at the end
  EXPECT_EQ(copied.Size(), 6u);
  copied.Close();
  EXPECT_EQ(copied.Size(), 0u);
}

TEST(ProtoValueCodec, DecodingIntoATargetOfAnotherKindFailsQuietly) {
  ProtoValue target(5);
  EXPECT_FALSE(DecodeProtoValue(target, Bytes("05 01 00")));
}

}  // namespace
