// UTF-8 <-> wide text for the toolkit: layouts and pango speak UTF-8, the program speaks wide.
// Invalid input becomes U+FFFD; never throws. Any thread.
#pragma once

#include <string>
#include <string_view>

std::string UiToUtf8(std::wstring_view text);
std::wstring UiFromUtf8(std::string_view text);
