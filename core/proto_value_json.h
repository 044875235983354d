// Conversion between ProtoValue and JSON text through jsoncpp (UTF-8 on the jsoncpp side,
// wide text on the ProtoValue side). Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

#include "core/proto_value.h"

class ProtoValueJsonConvertor {
 public:
  // Parses |text| and converts it into |out|. On a parse error logs ERRO with the text and the
  // reader's messages, leaves |out| as it was and returns false.
  static bool ParseJson(std::wstring_view text, ProtoValue& out);
  // Writes |value| as styled JSON (three-blank indent, members in key order, final line feed).
  // False, |out| untouched, when the top-level value is binary.
  static bool ToJsonString(const ProtoValue& value, std::wstring& out);
  // JSON -> value. Booleans become 0/1; arrays and objects are filled element by element, so an
  // empty one leaves |out| as it was. False only for an unknown jsoncpp type.
  static bool JsonToProtoValue(const Json::Value& json, ProtoValue& out);
  // Value -> JSON. Empty arrays and objects stay JSON null; a nested binary becomes null; a
  // top-level binary returns false and leaves |out| as it was.
  static bool ProtoValueToJson(const ProtoValue& value, Json::Value& out);
};
