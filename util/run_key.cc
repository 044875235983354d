// The Run key. See run_key.h.
#include "util/run_key.h"

#include <algorithm>
#include <optional>

#include "platform/registry.h"
#include "util/text_util.h"

namespace util {

bool WriteRunValue(std::wstring_view name, std::wstring_view command) {
  return platform::RegSetString(platform::RegRoot::CurrentUser, kRunKeyPath, name, command);
}

std::wstring ReadRunCommand(std::wstring_view name) {
  std::optional<std::wstring> value =
      platform::RegGetString(platform::RegRoot::CurrentUser, kRunKeyPath, name);
  if (!value) return {};
  // The stored string and its terminator must fit the buffer of UTF-16 units.
  if ((value->size() + 1) * sizeof(char16_t) > kMaxRunValueBytes) return {};
  std::wstring command = *value;
  Trim(command);
  if (!command.empty() && command.front() == L'"') {
    size_t closing = command.find(L'"', 1);
    command = command.substr(1, closing == std::wstring::npos ? std::wstring::npos : closing - 1);
  } else {
    command = command.substr(0, command.find(L' '));
  }
  command.erase(std::remove(command.begin(), command.end(), L'"'), command.end());
  return command;
}

}  // namespace util
