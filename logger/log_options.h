// Which optional parts a logger writes in front of each line, and whether lines end in CR LF.
// Owned by the logger that holds it.
#pragma once

#include <cstdint>

inline constexpr uint32_t LOG_TIMESTAMP = 0x02;
inline constexpr uint32_t LOG_PID = 0x04;
inline constexpr uint32_t LOG_TID = 0x08;

struct LogOptions {
  uint32_t flags = 0xFFFFFFFFu;
  bool newline = true;
};
