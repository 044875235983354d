// One source of a download task: fetches a run of consecutive blocks of the file with one
// request and writes it into the task's temporary data file. The task sees one block at a time:
// the peer reports each block of the run as it completes and the task attaches the next, so
// the connection keeps streaming from one block into the next. Owned by its task (peers list),
// which hears its events through the sink it gave; main thread only.
#pragma once

#include <string>

#include "peer/download_block.h"
#include "peer/peer_events.h"
#include "peer/peer_speed_meter.h"

class CDownloadPeer {
 public:
  // A source writing into data_path and reporting to sink (not null, not owned: the task that
  // owns the source and outlives it).
  CDownloadPeer(std::wstring data_path, IPeerEventSink* sink);
  virtual ~CDownloadPeer();
  CDownloadPeer(const CDownloadPeer&) = delete;
  CDownloadPeer& operator=(const CDownloadPeer&) = delete;

  // Attaches block (owned by the task), the first block of the run [block->start, run_end],
  // and starts fetching the run with one request. False when the peer cannot take it now.
  virtual bool Start(DownloadBlock* block, int64_t run_end) = 0;
  // Attaches the next block of the run after the current one completed (the task destroys
  // the finished block); the transfer keeps going.
  virtual void ContinueRun(DownloadBlock* next) = 0;
  // Ends the run after the byte at offset last, at the end of a later block than the current
  // one; the rest goes to another source. False, changing nothing, when that is no longer
  // possible (the transfer may already have written past last).
  virtual bool CutRun(int64_t last) = 0;
  // Detaches the block and stops any transfer.
  virtual void Stop() = 0;
  virtual std::wstring GetServerIp() const { return L""; }
  virtual std::wstring GetHost() const { return L""; }
  // The name under which the download log counts this source's bytes and time.
  virtual std::wstring GetSourceName() const { return L""; }
  virtual bool IsP2PPeer() const = 0;

  const std::wstring& data_path() const { return data_path_; }
  bool busy() const { return busy_; }
  PeerSpeedMeter& speed_meter() { return speed_meter_; }
  DownloadBlock* block() const { return block_; }
  // Last byte of the run the current block belongs to (meaningful while a block is attached).
  int64_t run_end() const { return run_end_; }
  // Forgets the block (the task destroyed it or is about to).
  void DetachBlock() { block_ = nullptr; }

 protected:
  std::wstring data_path_;
  IPeerEventSink* sink_;
  bool busy_ = false;
  PeerSpeedMeter speed_meter_;
  DownloadBlock* block_ = nullptr;
  int64_t run_end_ = 0;
};
