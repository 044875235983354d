// Response header fields. See http_headers.h.
#include "http/http_headers.h"

#include "platform/text.h"

namespace {

// A linear scan for the stored spelling of name, compared without regard to case. The returned
// pointer points into headers; it is null for a non-object.
const std::wstring* FindName(const ProtoValue& headers, std::wstring_view name) {
  const ProtoValue::Object* object = headers.asObject();
  if (object == nullptr) return nullptr;
  for (const auto& [key, value] : *object) {
    if (platform::EqualsIgnoreCase(key, name)) return &key;
  }
  return nullptr;
}

}  // namespace

const ProtoValue* FindHeader(const ProtoValue& headers, std::wstring_view name) {
  const std::wstring* key = FindName(headers, name);
  // The value is read under the stored spelling, e.g. "content-length" finds a field stored as
  // "Content-Length".
  return key == nullptr ? nullptr : &headers[*key];
}

std::wstring HeaderText(const ProtoValue& headers, std::wstring_view name) {
  const ProtoValue* value = FindHeader(headers, name);
  if (value == nullptr || value->kind() != ProtoValue::kString) return {};
  return value->string();
}

void SetHeader(ProtoValue& headers, std::wstring_view name, std::wstring_view value) {
  const std::wstring* key = FindName(headers, name);
  // Reusing the stored spelling makes setting "ETag" over a stored "etag" overwrite that field
  // rather than add a second one.
  const std::wstring spelling = key == nullptr ? std::wstring(name) : *key;
  headers[spelling] = ProtoValue(value);
}
