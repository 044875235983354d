// The channel codes of the games this installer may be built for: the "gate" field of the
// install-state event names the channel a game id belongs to. A fixed table; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct ChannelCodeRow {
  int32_t game_id;      // positive
  const wchar_t* code;  // 2 to 7 letters and digits
};

// The rows of the table (28), in ascending game id.
std::span<const ChannelCodeRow> ChannelCodeTable();

// The channel code of `game_id` by exact match; "0" when the table has no row for it.
std::wstring ChannelCodeForGame(int32_t game_id);
