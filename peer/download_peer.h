// One source of a download task: fetches one block of the file at a time and writes it into
// the task's temporary data file. Owned by its task (peers list); main thread only.
#pragma once

#include <string>

#include "download/download_block.h"
#include "peer/peer_speed_meter.h"

class CDownloadPeer {
 public:
  explicit CDownloadPeer(std::wstring data_path);
  virtual ~CDownloadPeer();
  CDownloadPeer(const CDownloadPeer&) = delete;
  CDownloadPeer& operator=(const CDownloadPeer&) = delete;

  // Attaches block (owned by the task) and starts fetching it. False when the peer cannot
  // take it now.
  virtual bool Start(DownloadBlock* block) = 0;
  // Detaches the block and stops any transfer.
  virtual void Stop() = 0;
  virtual std::wstring GetServerIp() const { return L""; }
  virtual std::wstring GetHost() const { return L""; }
  // The name under which the download log counts this source's bytes and time.
  virtual std::wstring GetSourceName() const { return L""; }
  virtual bool IsP2PPeer() const = 0;

  const std::wstring& data_path() const { return data_path_; }
  bool busy() const { return busy_; }
  const std::wstring& task_key() const { return task_key_; }
  void set_task_key(std::wstring key) { task_key_ = std::move(key); }
  PeerSpeedMeter& speed_meter() { return speed_meter_; }
  DownloadBlock* block() const { return block_; }
  // Forgets the block (the task destroyed it or is about to).
  void DetachBlock() { block_ = nullptr; }

 protected:
  std::wstring data_path_;
  bool busy_ = false;
  std::wstring task_key_;
  PeerSpeedMeter speed_meter_;
  DownloadBlock* block_ = nullptr;
};
