/*
 * Sends each skin error line to the program logger when built with it, always to stderr as UTF-8,
 * and then to any sink a test installed.
 */
#include "toolkit/ui_log.h"

#include <cstdio>

#include "toolkit/ui_text.h"

#if defined(MD_TOOLKIT_HAVE_LOGGER) && __has_include("logger/log.h")
#include "logger/log.h"
#define MD_TOOLKIT_USE_LOGGER 1
#endif

namespace {
std::function<void(const std::wstring&)>& Sink() {
  static std::function<void(const std::wstring&)> sink;
  return sink;
}
}  // namespace

void UiLogError(const std::wstring& line) {
#ifdef MD_TOOLKIT_USE_LOGGER
  LOG_ERRO(L"skin: %s", line);
#endif
  std::fprintf(stderr, "skin: %s\n", UiToUtf8(line).c_str());
  if (Sink()) Sink()(line);
}

std::function<void(const std::wstring&)> SetUiLogSink(
    std::function<void(const std::wstring&)> sink) {
  // Moving out the old sink hands it back to the caller intact.
  auto previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}
