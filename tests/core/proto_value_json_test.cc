/*
 * Tests ProtoValueJsonConvertor in both directions between JSON text and ProtoValue. Parsing turns
 * booleans into integers 1 and 0 and leaves empty containers null. On malformed or too deeply
 * nested text it returns false, logs exactly one error line and leaves the target value unchanged.
 * Writing sorts keys, ends with a newline, and refuses binary at the top level. TraceCapture
 * routes the trace logger's sink into a vector for one test so that logged lines can be counted.
 */
#include "core/proto_value_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger/trace_logger.h"

namespace {

// Collects the trace logger's lines for the lifetime of the object.
class TraceCapture {
 public:
  TraceCapture() {
    TraceLogger::GetInstance()->SetSinkForTesting(
        [this](const std::wstring& line) { lines.push_back(line); });
  }
  // Resetting to an empty sink leaves the logger holding no lambda that points at a destroyed
  // capture.
  ~TraceCapture() { TraceLogger::GetInstance()->SetSinkForTesting({}); }
  std::vector<std::wstring> lines;
};

TEST(ProtoValueJson, ParsesScalarsArraysAndBooleans) {
  ProtoValue v;
  ASSERT_TRUE(ProtoValueJsonConvertor::ParseJson(LR"({"a": [1, 2.5, "x", true, null, false]})", v));
  const ProtoValue& a = v[L"a"];
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0].kind(), ProtoValue::kInteger);
  EXPECT_EQ(a[0].integer(), 1);
  EXPECT_EQ(a[1].real(), 2.5);
  EXPECT_EQ(a[2].string(), L"x");
  // true and false come back as integers 1 and 0, not as a boolean kind.
  EXPECT_EQ(a[3].integer(), 1);
  EXPECT_TRUE(a[4].isNull());
  EXPECT_EQ(a[5].kind(), ProtoValue::kInteger);
  EXPECT_EQ(a[5].integer(), 0);
}

TEST(ProtoValueJson, EmptyContainersLeaveAFreshValueNull) {
  for (const wchar_t* text : {L"[]", L"{}"}) {
    ProtoValue v;
    ASSERT_TRUE(ProtoValueJsonConvertor::ParseJson(text, v)) << text;
    EXPECT_TRUE(v.isNull()) << text;
  }
}

TEST(ProtoValueJson, MalformedTextLogsOneErrorLineAndKeepsTheValue) {
  TraceCapture trace;
  ProtoValue v(42);
  EXPECT_FALSE(ProtoValueJsonConvertor::ParseJson(L"{\"a\": [1,", v));
  EXPECT_EQ(v.integer(), 42);
  ASSERT_EQ(trace.lines.size(), 1u);
  const std::wstring& line = trace.lines[0];
  // The single line starts with the [ERRO] level tag and includes the input text, followed by
  // jsoncpp's line-and-column position.
  EXPECT_EQ(line.rfind(L"[ERRO]", 0), 0u) << line;
  EXPECT_NE(line.find(L"解析 AddGameInvite json失败，data:{\"a\": [1, error:"), std::wstring::npos)
      << line;
  EXPECT_NE(line.find(L"Line 1, Column "), std::wstring::npos) << line;
}

// jsoncpp's reader throws on nesting beyond its limit; that is a parse failure, not a crash.
TEST(ProtoValueJson, TooDeepNestingIsAParseFailure) {
  TraceCapture trace;
  ProtoValue v;
  EXPECT_FALSE(ProtoValueJsonConvertor::ParseJson(std::wstring(5000, L'['), v));
  EXPECT_TRUE(v.isNull());
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_EQ(trace.lines[0].rfind(L"[ERRO]", 0), 0u);
}

TEST(ProtoValueJson, RoundTripsChineseLargeIntegersAndKeyOrder) {
  ProtoValue v;
  v[L"名字"] = L"凯摩网络 launcher";
  // 2^40 does not fit in 32 bits, so this checks that 64-bit integers survive the trip through
  // text.
  v[L"big"] = int64_t{1} << 40;
  v[L"neg"] = -(int64_t{1} << 40);
  v[L"b"] = 1;
  v[L"a"] = 2.25;
  std::wstring text;
  ASSERT_TRUE(ProtoValueJsonConvertor::ToJsonString(v, text));
  // Keys are written in sorted order, so a comes before b even though b was set first.
  EXPECT_LT(text.find(L"\"a\""), text.find(L"\"b\""));
  EXPECT_EQ(text.back(), L'\n');
  ProtoValue back;
  ASSERT_TRUE(ProtoValueJsonConvertor::ParseJson(text, back));
  EXPECT_TRUE(back == v) << text;
}

TEST(ProtoValueJson, StyledTextAndEmptyMembers) {
  ProtoValue v;
  v[L"list"] = ProtoValue(ProtoValue::kArray);
  v[L"n"] = 1;
  std::wstring text;
  ASSERT_TRUE(ProtoValueJsonConvertor::ToJsonString(v, text));
  // An empty array member is written as null, in the styled layout with three-space indentation.
  EXPECT_EQ(text, L"{\n   \"list\" : null,\n   \"n\" : 1\n}\n");
}

TEST(ProtoValueJson, BinaryIsNotConverted) {
  std::wstring text = L"unchanged";
  // Binary at the top level fails and leaves text as it was. Inside an array it becomes a JSON
  // null while the other elements convert.
  EXPECT_FALSE(ProtoValueJsonConvertor::ToJsonString(ProtoValue::Binary("ab"), text));
  EXPECT_EQ(text, L"unchanged");

  ProtoValue nested;
  nested.append(ProtoValue::Binary("ab"));
  nested.append(1);
  Json::Value json;
  ASSERT_TRUE(ProtoValueJsonConvertor::ProtoValueToJson(nested, json));
  ASSERT_EQ(json.size(), 2u);
  EXPECT_TRUE(json[0].isNull());
  EXPECT_EQ(json[1].asInt(), 1);
}

TEST(ProtoValueJson, UnsignedBeyondSignedRangeKeepsTheBitPattern) {
  ProtoValue v;
  ASSERT_TRUE(ProtoValueJsonConvertor::ParseJson(L"[18446744073709551615]", v));
  // The largest unsigned 64-bit value parses as -1, the same bits read as signed.
  EXPECT_EQ(v[0].integer(), -1);
}

}  // namespace
