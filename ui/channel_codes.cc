// Channel code table. See channel_codes.h.
#include "ui/channel_codes.h"

#include <array>

namespace {

constexpr std::wstring_view kNoChannel = L"0";

// Kept in ascending game id, as ChannelCodeTable promises; ChannelCodeForGame does not depend on
// the order.
constexpr std::array<ChannelCodeRow, 28> kRows = {{
    {101, L"KMQY"},   {102, L"KMJX"},    {105, L"KMXY"},  {118, L"KMTZ"},  {126, L"LTFS"},
    {133, L"LTWD"},   {147, L"LTSG"},    {152, L"LT3G"},  {169, L"QLHJ"},  {174, L"QLMJ"},
    {188, L"QLTX"},   {203, L"QL2D"},    {215, L"KMDL"},  {228, L"KMCQ"},  {236, L"KMWX"},
    {241, L"KMXJ"},   {257, L"LTPK"},    {263, L"LTZQ"},  {279, L"LTSJ"},  {284, L"LTMH"},
    {301, L"KXSLG"},  {317, L"KXRPG"},   {322, L"KXACT"}, {338, L"KXFPS"}, {345, L"KXMOBA"},
    {359, L"KXCARD"}, {402, L"KX7GATE"}, {477, L"TSHH"},
}};

}  // namespace

// The span views the namespace-scope array, so it stays valid for the whole run.
std::span<const ChannelCodeRow> ChannelCodeTable() { return kRows; }

// Linear scan that returns the first exact match; e.g. 152 gives "LT3G", while 100 matches no row
// and gives "0".
std::wstring ChannelCodeForGame(int32_t game_id) {
  for (const ChannelCodeRow& row : kRows) {
    if (row.game_id == game_id) return row.code;
  }
  return std::wstring(kNoChannel);
}
