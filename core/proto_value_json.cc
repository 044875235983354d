/*
 * Converts between ProtoValue and jsoncpp values in both directions by recursive descent, one per
 * direction, and wraps them in the public convertor. Text goes through UTF-8: wide input is
 * encoded for the jsoncpp reader, and strings and object keys are converted at each node. The
 * public methods turn the exceptions that the recursion can raise into a false return. A top-level
 * binary value is rejected before any conversion, but a nested one is silently skipped.
 */
#include "core/proto_value_json.h"

#include <exception>
#include <string>

#include <json/reader.h>
#include <json/writer.h>

#include "logger/log.h"
#include "platform/text.h"

namespace {

// Fills |out| in place: arrays append and objects assign by key, so a non-empty |out| of another
// kind makes ProtoValue throw.
bool JsonToValue(const Json::Value& json, ProtoValue& out) {
  switch (json.type()) {
    case Json::nullValue: out = ProtoValue(); return true;
    case Json::intValue: out = ProtoValue(static_cast<int64_t>(json.asLargestInt())); return true;
    case Json::uintValue:
      // The same 64-bit pattern: values above the signed range come out negative.
      out = ProtoValue(static_cast<int64_t>(json.asLargestUInt()));
      return true;
    case Json::realValue: out = ProtoValue(json.asDouble()); return true;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      json.getString(&begin, &end);
      // The pointer range keeps any embedded NUL bytes that a C-string accessor would cut off.
      out = ProtoValue(platform::Utf8ToWide(std::string_view(begin, end - begin)));
      return true;
    }
    case Json::booleanValue: out = ProtoValue(json.asBool() ? 1 : 0); return true;
    case Json::arrayValue: {
      bool ok = true;
      for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
        ProtoValue element;
        // The recursive call is evaluated before `&& ok`, so the remaining elements are still
        // converted after one of them fails.
        ok = JsonToValue(json[i], element) && ok;
        out.append(std::move(element));
      }
      return ok;
    }
    case Json::objectValue: {
      bool ok = true;
      for (const std::string& name : json.getMemberNames()) {
        ProtoValue member;
        ok = JsonToValue(json[name], member) && ok;
        out[platform::Utf8ToWide(name)].swap(member);
      }
      return ok;
    }
  }
  // Reached only for a type value outside the enumerated cases.
  return false;
}

// Leaves |out| untouched for binary, so it stays whatever the caller passed in.
void ValueToJson(const ProtoValue& value, Json::Value& out) {
  switch (value.kind()) {
    case ProtoValue::kNull: out = Json::Value(); return;
    case ProtoValue::kInteger: out = Json::Value(static_cast<Json::Int64>(value.integer())); return;
    case ProtoValue::kReal: out = Json::Value(value.real()); return;
    case ProtoValue::kString: out = Json::Value(platform::WideToUtf8(value.string())); return;
    case ProtoValue::kArray:
      for (const ProtoValue& element : *value.asArray()) {
        Json::Value j;
        ValueToJson(element, j);  // a nested binary stays null
        out.append(std::move(j));
      }
      return;
    case ProtoValue::kObject:
      for (const auto& [key, member] : *value.asObject()) {
        Json::Value j;
        ValueToJson(member, j);
        out[platform::WideToUtf8(key)] = std::move(j);
      }
      return;
    case ProtoValue::kBinary: return;
  }
}

}  // namespace

bool ProtoValueJsonConvertor::ParseJson(std::wstring_view text, ProtoValue& out) {
  const std::string utf8 = platform::WideToUtf8(text);
  Json::Value root;
  Json::Reader reader;
  std::string errors;
  try {
    // The third argument keeps comments from the text. When parsing succeeds, a conversion failure
    // returns false without logging, and |out| may be partly filled.
    if (reader.parse(utf8, root, true)) return JsonToProtoValue(root, out);
    errors = reader.getFormattedErrorMessages();
  } catch (const std::exception& e) {
    // The reader throws instead of failing on some input (nesting beyond its stack limit).
    errors = e.what();
  }
  LOG_ERRO(L"解析 AddGameInvite json失败，data:%s error:%s", std::wstring(text),
           platform::Utf8ToWide(errors));
  return false;
}

bool ProtoValueJsonConvertor::ToJsonString(const ProtoValue& value, std::wstring& out) {
  Json::Value json;
  if (!ProtoValueToJson(value, json)) return false;
    // The styled writer: three-blank indentation, one member per line, a final line feed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  // The writer yields UTF-8, which is converted back to wide text.
  out = platform::Utf8ToWide(writer.write(json));
#pragma GCC diagnostic pop
  return true;
}

bool ProtoValueJsonConvertor::JsonToProtoValue(const Json::Value& json, ProtoValue& out) {
  try {
    return JsonToValue(json, out);
  } catch (const ProtoValueException&) {
    return false;  // a JSON array or object poured into a value of another kind
  } catch (const Json::Exception&) {
    return false;
  }
}

bool ProtoValueJsonConvertor::ProtoValueToJson(const ProtoValue& value, Json::Value& out) {
  // Checked here because ValueToJson returns silently on binary, which would otherwise report
  // success with |out| unchanged.
  if (value.kind() == ProtoValue::kBinary) return false;
  try {
    ValueToJson(value, out);
  } catch (const Json::Exception&) {
    return false;  // |out| already held a JSON value of another type
  }
  return true;
}
