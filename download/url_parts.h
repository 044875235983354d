// Small helpers that take a download URL apart: its host, its port, and the URL with its host
// replaced. Plain functions on wide strings; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace download {

// The text after "://" (from the start when there is none) up to the first character that is
// not a letter, digit, '.' or '-'.
std::wstring HostOfUrl(std::wstring_view url);
// The explicit port after the host, else 443 for https and 80 otherwise.
uint16_t PortOfUrl(std::wstring_view url);
// Replaces every occurrence of what by with, left to right, without rescanning inserted text.
std::wstring ReplaceAll(std::wstring_view what, std::wstring_view with, std::wstring_view in);

}  // namespace download
