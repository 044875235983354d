/*
 * Constructs the base source and starts its speed meter at the current tick.
 */
#include "peer/download_peer.h"

#include "platform/clock.h"

CDownloadPeer::CDownloadPeer(std::wstring data_path, IPeerEventSink* sink)
    : data_path_(std::move(data_path)), sink_(sink), speed_meter_(platform::GetTickCount()) {}

CDownloadPeer::~CDownloadPeer() = default;
