/*
 * Implements the core exception: Report logs the formatted description and passes it to the
 * OnReport hook, ignoring the hook's answer, and what() caches the UTF-8 text in a mutable member.
 */
#include "core/exception.h"

#include <utility>

#include "logger/log.h"
#include "platform/format.h"
#include "platform/text.h"

IException::IException(int32_t code, std::wstring message)
    : code_(code), message_(std::move(message)) {}

IException::~IException() = default;

std::wstring IException::Describe() const {
  return platform::FormatW(L"[Exception]%s(%d): code:%d errMsg:%s", file_, line_, code_, message_);
}

bool IException::OnReport(const std::wstring& description) { return true; }

bool IException::Report() {
  const std::wstring description = Describe();
  LOG_ERRO(L"%s", description);
  OnReport(description);
  return true;
}

void IException::set_message(std::wstring message) { message_ = std::move(message); }

void IException::SetLocation(const char* file, int32_t line) {
  file_ = file ? platform::Utf8ToWide(file) : std::wstring();
  line_ = line;
}

const char* IException::what() const noexcept {
  // Rebuilt on every call, so a pointer from an earlier call may no longer be valid; a failed
  // conversion returns a fixed literal to keep noexcept.
  try {
    what_ = platform::WideToUtf8(Describe());
  } catch (...) {
    return "IException";
  }
  return what_.c_str();
}
