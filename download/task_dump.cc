/*
 * Builds the text of download log lines: BlockGapDump lists the requested blocks and then the gap
 * ranges as " s-e" items, and SourceDescription names a source only when it is an HTTP peer that
 * does not report itself as P2P.
 */
#include "download/task_dump.h"

#include "peer/http_download_peer.h"
#include "platform/format.h"

namespace download {

std::wstring BlockGapDump(const std::vector<std::unique_ptr<DownloadBlock>>& requested,
                          const CGapList& gaps) {
  std::wstring dump = L"block(";
  // Example: blocks 0-99 and 200-299 with gap 300-999 give "block( 0-99 200-299) gap( 300-999)".
  for (const auto& block : requested)
    dump += platform::FormatW(L" %lld-%lld", block->start, block->end);
  dump += L") gap(";
  for (const CGapList::Range& r : gaps.Ranges())
    dump += platform::FormatW(L" %lld-%lld", r.start, r.end);
  dump += L")";
  return dump;
}

std::wstring SourceDescription(CDownloadPeer* peer) {
  if (peer->IsP2PPeer()) return L"";
  auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
  if (http == nullptr) return L"";
  return platform::FormatW(L"p2p:0 url:%s", http->options().url);
}

}  // namespace download
