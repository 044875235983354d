#include "peer/download_peer.h"

#include "platform/clock.h"

CDownloadPeer::CDownloadPeer(std::wstring data_path)
    : data_path_(std::move(data_path)), speed_meter_(platform::GetTickCount()) {}

CDownloadPeer::~CDownloadPeer() = default;
