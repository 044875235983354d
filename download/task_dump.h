// The texts a download task puts into its log lines: the blocks out with sources and the gaps
// left ("block( s-e ...) gap( s-e ...)"), and how a source is named. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "download/gap_list.h"
#include "peer/download_block.h"

class CDownloadPeer;

namespace download {

// "block( s-e ...) gap( s-e ...)": the requested blocks in order, then the gaps.
std::wstring BlockGapDump(const std::vector<std::unique_ptr<DownloadBlock>>& requested,
                          const CGapList& gaps);

// "p2p:0 url:<url>" for an HTTP source; empty for any other kind.
std::wstring SourceDescription(CDownloadPeer* peer);

}  // namespace download
