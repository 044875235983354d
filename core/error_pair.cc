/*
 * Names error types by table index; negative or too-large types get an empty name.
 */
#include "core/error_pair.h"

const wchar_t* ErrorTypeName(int32_t et) {
  static constexpr const wchar_t* kNames[] = {L"ok",   L"sys",  L"crt",    L"user",
                                              L"http", L"curl", L"webkit", L"dp"};
  if (et < 0 || et >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) return L"";
  return kNames[et];
}
