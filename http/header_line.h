// Splits one response header line as libcurl hands it over ("Name: value\r\n") into its name
// and value. Plain function on untrusted bytes; any thread.
#pragma once

#include <string>
#include <string_view>

// The name (text before the first colon) and the value (text after it), both as wide text
// decoded from UTF-8 and without surrounding blanks and line ends. False, outputs untouched,
// for a line without a colon or with nothing before it (status line, blank line).
bool ParseHeaderLine(std::string_view line, std::wstring* name, std::wstring* value);
