// The header object of a response (field name -> value, both wide strings) as the transfer
// fills it and the requests read it. Field names are matched without regard to case, as HTTP
// defines them. Free functions without state; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/proto_value.h"

// The value of the field name, or null when headers has no such field (or is no object).
const ProtoValue* FindHeader(const ProtoValue& headers, std::wstring_view name);

// The text of the field name; "" when absent or not a string.
std::wstring HeaderText(const ProtoValue& headers, std::wstring_view name);

// Stores value for name. A field already present under another spelling of the name keeps
// that spelling and takes the new value, so a repeated field keeps its last value.
void SetHeader(ProtoValue& headers, std::wstring_view name, std::wstring_view value);
