// Fuzz target of the binary value decoder (resume metadata). Whatever decodes must encode, and
// the encoding must be stable: encoding what was decoded from an encoding gives the same bytes,
// so a value stored and read back never loses or changes a member.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/proto_value.h"
#include "core/proto_value_codec.h"
#include "core/proto_value_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProtoValue value;
  if (!DecodeProtoValue(value, std::string_view(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  std::string first;
  if (!EncodeProtoValue(value, first)) std::abort();
  ProtoValue again;
  if (!DecodeProtoValue(again, first)) std::abort();
  std::string second;
  if (!EncodeProtoValue(again, second) || second != first) std::abort();
  // The JSON writer and reader (configuration answers) take any value the decoder yields.
  std::wstring json;
  if (ProtoValueJsonConvertor::ToJsonString(again, json)) {
    ProtoValue from_json;
    ProtoValueJsonConvertor::ParseJson(json, from_json);
  }
  return 0;
}
