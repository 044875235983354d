// One download: a temporary data file with the final size, the missing byte ranges (gaps),
// the blocks handed to the sources, the sources themselves with their fallback to a CDN, the
// resume metadata, and the final rename. Owned by the task queue; a task that completes
// removes and destroys itself. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error_pair.h"
#include "core/proto_value.h"
#include "download/cdn_fallback.h"
#include "download/download_module.h"
#include "download/gap_list.h"
#include "download/task_meta.h"
#include "download/task_meta_file.h"
#include "download/task_statistics.h"
#include "peer/download_block.h"
#include "peer/http_download_peer.h"
#include "peer/peer_events.h"
#include "reporting/download_log_record.h"
#include "thread/ref_counted.h"

class CDownloadPeer;

// Whether a task's sources run: from StartTask to StopTask.
enum class TaskState { kStopped, kRunning };

class CDownloadTask : public IDownloadLogOwner, public IPeerEventSink {
 public:
  // A task for request whose sources run on transport (the download engine's scheduler and
  // transfer engine; a task given none ends every source it starts as refused).
  CDownloadTask(const DownloadRequest& request, PeerTransport transport);
  virtual ~CDownloadTask();
  CDownloadTask(const CDownloadTask&) = delete;
  CDownloadTask& operator=(const CDownloadTask&) = delete;

  void SetCallbacks(uintptr_t user, ProgressCallback progress, CompletionCallback completion);

  // Starts the run: loads the resume metadata (or starts afresh), then opens the domain source
  // and up to two address sources. A task that ends at once (already complete, data file
  // unusable) has destroyed itself when this returns. False when already running or when the
  // data file cannot be created.
  bool StartTask();
  // Ends the run: records source times, saves the metadata, drops every source and block.
  // False when not running.
  bool StopTask();
  // The one-second tick: no-source watch, speed samples, CDN switch for slow sources, idle
  // sources rescheduled, progress callback. False when the task cannot go on: it had no source
  // for too long, or its data file is gone; the queue then calls EndStalled.
  bool OnTimer();
  // Ends a task its tick gave up on: (1, 2) when the data file is gone (its metadata goes too,
  // so the next attempt starts afresh instead of resuming into a new, empty file), otherwise
  // (3, kCodeNoSource). Nothing of the task may be used after this returns.
  void EndStalled();

  // An event of one of this task's sources (see PeerEvent). May stop and destroy the source,
  // and may end and destroy this task.
  void OnPeerEvent(const PeerEvent& event) override;

  // Ends the task with code (0: all data present; 6 or 809: failure), reports to the caller
  // and destroys the task. Nothing of the task may be used after this returns.
  void OnTaskCompleted(int32_t code);

  // Appends the pause line to the download log (used when the task is cancelled).
  void AppendPauseLine();
  // Writes the final statistics into info.
  void FillStatistics(ProtoValue& info) override;

  // Bytes of the file present: the whole size when no gap is left, else the size minus the
  // gaps not yet covered by written parts of requested blocks.
  int64_t GetCompletedSize() const;
  // Gives the first idle source a run of blocks: from the head of the first unclaimed gap, its
  // share of the unclaimed bytes among the idle sources; with nothing unclaimed, the far half
  // of the longest run another source has not begun. False when no source is idle, nothing is
  // left to hand out or the source refused (it is then dropped).
  bool DownloadNextEmptyBlock();
  // Removes (and destroys) every requested block that contains [start, end].
  bool RemoveRequestBlock(int64_t start, int64_t end);
  // Appends peer unless present, then hands out a block.
  void AddPeer(std::unique_ptr<CDownloadPeer> peer);

  // Resume metadata. After a finished block it is saved in the background so the main thread
  // can hand out the next block at once; on stop it is saved before returning.
  enum class MetaSave { kInBackground, kNow };
  void SaveTaskMeta(MetaSave how);
  bool LoadTaskMeta();
  void DeleteTaskMeta();

  const std::wstring& url() const { return url_; }
  const std::wstring& hash() const { return hash_; }
  std::wstring FullName() const { return dir_ + L"\\" + name_; }
  std::wstring DataPath() const;
  std::wstring MetaPath() const;
  int64_t size() const { return size_; }
  TaskState state() const { return state_; }
  TaskStatus status() const { return status_; }
  const CGapList& gaps() const { return gaps_; }
  const std::vector<std::unique_ptr<DownloadBlock>>& requested() const { return requested_; }
  const std::vector<std::unique_ptr<CDownloadPeer>>& peers() const { return peers_; }
  const std::vector<std::wstring>& addresses() const { return addresses_; }
  DownloadLogRecord* log_record() const { return log_record_.get(); }
  bool is_cdn() const { return is_cdn_; }

 private:
  // The source's run ended (its last block complete, or its current block failed).
  void OnRangeCompleted(const PeerEvent& event);
  // A block in the middle of the source's run is complete; the source gets the next block of
  // its run at once.
  void OnBlockCompleted(const PeerEvent& event);
  void OnServerIp(CDownloadPeer* peer);
  void OnRedirect(const std::wstring& log_name, const std::wstring& location);
  void OnRetry(CDownloadPeer* peer, ErrorPair failure, uint32_t attempts);

  bool CreateEmptyFile();
  // Block size for peer's kind, and the peer's description for the log.
  int64_t BlockSizeFor(CDownloadPeer* peer, std::wstring* description) const;
  // Cuts the longest not-begun tail of another source's run in two and gives the far half
  // ([*start, *end]) to taker. False when no run has kMinTakenTailBlocks left to share.
  bool TakeOverRunTail(CDownloadPeer* taker, int64_t block_size, int64_t* start, int64_t* end);
  // A block taken off the gaps: counted for its source, metadata saved. True when that
  // completed the task (which has then destroyed itself).
  bool AccountCompletedBlock(CDownloadPeer* peer, int64_t start, int64_t end);
  // OnTaskCompleted with the result pair given: (0, 0) when all data is present (the data file
  // is then renamed, which may still fail), else the failure to report.
  void EndTask(ErrorPair result);
  // Stops and destroys every peer, clears gaps and requested blocks.
  void Reset();
  // Brings in the CDN source (the URL with the CDN host) and logs message as the reason.
  void SwitchToCdn(const std::wstring& message);
  // The gaps minus the written parts of the requested blocks.
  CGapList PresentAwareGaps() const;
  void AddEventLine(const wchar_t* category, const std::wstring& message);
  int32_t Percent(int64_t completed) const { return PercentOf(completed, size_); }
  // "block( s-e ...) gap( s-e ...)" of this task.
  std::wstring BlockGapDump() const;
  int64_t HttpSpeedSum() const;
  std::unique_ptr<CHttpDownloadPeer> MakePeer(const std::wstring& url, bool fail_on_redirect);
  std::unique_ptr<CDownloadPeer> TakePeer(CDownloadPeer* peer);
  bool HasPeer(const CDownloadPeer* peer) const;
  // The data file is really not there (not merely unopenable for the moment).
  bool DataFileMissing() const;
  // The system error with which the data file refuses to open; 0 when it opens.
  uint32_t DataFileOpenError() const;

  CRefPtr<DownloadLogRecord> log_record_;
  PeerTransport transport_;
  uintptr_t user_ = 0;
  ProgressCallback progress_ = nullptr;
  CompletionCallback completion_ = nullptr;
  CGapList gaps_;
  std::vector<std::unique_ptr<DownloadBlock>> requested_;
  std::vector<std::unique_ptr<CDownloadPeer>> peers_;
  std::wstring url_;
  std::vector<std::wstring> addresses_;
  int32_t max_peers_;
  std::wstring hash_;
  std::wstring dir_;
  std::wstring name_;
  CCdnFallback cdn_;
  bool is_cdn_ = false;
  int64_t accumulated_time_ = 0;
  uint32_t start_time_ = 0;
  int64_t size_ = 0;
  uint32_t no_source_time_ = 0;
  TaskState state_ = TaskState::kStopped;
  int64_t p2p_bytes_ = 0;
  TaskStatus status_ = TaskStatus::kUnfinished;
  CTaskMetaFile meta_;
  // The metadata last saved or resumed from; the statistics count what it has present.
  std::optional<TaskMeta> saved_meta_;
  // The target already had the expected size when the run started: it is the result, and a
  // data file left beside it must never be moved over it.
  bool target_was_complete_ = false;
  // A source failed and the data file was no longer there (removed while the task ran): the
  // bytes written so far are lost, and the task ends at its next tick.
  bool data_file_gone_ = false;
};
