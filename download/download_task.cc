#include "download/download_task.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/error_pair.h"
#include "core/file_ex.h"
#include "core/proto_value_json.h"
#include "download/download_constants.h"
#include "download/download_task_queue.h"
#include "download/size_text.h"
#include "download/task_dump.h"
#include "download/task_event_log.h"
#include "logger/log.h"
#include "peer/http_download_peer.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "thread/main_thread_check.h"
#include "util/text_util.h"
#include "util/url_util.h"

using namespace download;

namespace {

// The move failed because its source (or the directory holding it) does not exist.
bool IsMissingFileError(uint32_t error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

// The result pair of a task whose complete data file could not be renamed: the system error
// (type 1) that stopped the move, or the program's own code when there was none.
ErrorPair RenameFailure(uint32_t error) {
  if (error == 0) return ErrorPair{kEtUser, kCodeRenameFailed};
  return ErrorPair{kEtSys, static_cast<int32_t>(error)};
}

// Seconds between 1601-01-01 and 1970-01-01 in file-time units (100 ns).
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
constexpr uint64_t kFileTimePerSecond = 10000000ull;

constexpr uint32_t kCreateDataFileMode = CFileEx::modeReadWrite | CFileEx::shareDenyNone |
                                         CFileEx::modeNoInherit | CFileEx::modeCreate |
                                         CFileEx::modeNoTruncate;

// Size of the file at a Windows path, -1 when it cannot be opened.
int64_t FileSizeOf(const std::wstring& path) {
  platform::FileHandle file = platform::CreateFile(
      path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
      platform::CreationDisposition::OpenExisting);
  if (!file.IsValid()) return -1;
  return platform::GetFileSize(file);
}

int64_t LastWriteSeconds(const std::wstring& path) {
  uint64_t filetime = 0;
  if (!platform::GetFileLastWriteTime(path, &filetime) || filetime < kFileTimeUnixEpoch) return 0;
  return static_cast<int64_t>((filetime - kFileTimeUnixEpoch) / kFileTimePerSecond);
}

// True only when the file at a Windows path is not there (not found, or its directory is
// not), as opposed to being there but not openable right now.
bool FileMissing(const std::wstring& path) {
  platform::FileHandle file = platform::CreateFile(
      path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
      platform::CreationDisposition::OpenExisting);
  if (file.IsValid()) return false;
  return IsMissingFileError(platform::GetLastError());
}

}  // namespace

CDownloadTask::CDownloadTask(const DownloadRequest& request, PeerTransport transport)
    : log_record_(new DownloadLogRecord(this)),
      transport_(transport),
      max_peers_(kMaxPeers),
      cdn_(request.cdn_host, request.cdn_min_speed) {
  std::wstring normalized = request.full_name;
  std::replace(normalized.begin(), normalized.end(), L'/', L'\\');
  const size_t slash = normalized.rfind(L'\\');
  if (slash == std::wstring::npos) {
    name_ = normalized;
  } else {
    dir_ = normalized.substr(0, slash);
    name_ = normalized.substr(slash + 1);
  }
  if (!request.log_info.empty()) {
    ProtoValueJsonConvertor::ParseJson(platform::Utf8ToWide(request.log_info), log_record_->info());
  }
  if (log_record_->info().kind() != ProtoValue::kObject)
    log_record_->info() = ProtoValue(ProtoValue::kObject);
  log_record_->info()[L"file_name"] = name_;
  LOG_INFO(L"CDownloadTask::CDownloadTask full_name:%s", request.full_name);

  url_ = request.url;
  if (!request.ip_list.empty()) {
    size_t begin = 0;
    for (;;) {
      const size_t semi = request.ip_list.find(L';', begin);
      if (semi == std::wstring::npos) {
        if (begin < request.ip_list.size()) addresses_.push_back(request.ip_list.substr(begin));
        break;
      }
      addresses_.push_back(request.ip_list.substr(begin, semi - begin));
      begin = semi + 1;
    }
  }
  hash_ = request.hash;
  size_ = request.size;
  start_time_ = platform::GetTickCount();
  CDownloadTaskQueue::GetInstance()->AddRecord(log_record_);
}

CDownloadTask::~CDownloadTask() {
  Reset();
  if (log_record_) log_record_->DetachTask();
}

void CDownloadTask::SetCallbacks(uintptr_t user, ProgressCallback progress,
                                 CompletionCallback completion) {
  user_ = user;
  progress_ = progress;
  completion_ = completion;
}

bool CDownloadTask::DataFileMissing() const { return FileMissing(DataPath()); }

uint32_t CDownloadTask::DataFileOpenError() const {
  platform::FileHandle file = platform::CreateFile(
      DataPath(), platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
      platform::CreationDisposition::OpenExisting);
  return file.IsValid() ? 0 : platform::GetLastError();
}

std::wstring CDownloadTask::DataPath() const { return FullName() + kDataFileSuffix; }
std::wstring CDownloadTask::MetaPath() const { return DataPath() + kMetaFileSuffix; }

bool CDownloadTask::CreateEmptyFile() {
  const std::wstring path = DataPath();
  CFileEx file;
  CFileExException error;
  if (!file.Open(path, kCreateDataFileMode, &error)) {
    LOG_ERRO(L"[CreateEmptyFile]打开错误 %d:%d %s", 1, error.code(), path);
    return false;
  }
  try {
    file.SetLength(static_cast<uint64_t>(size_));
    file.Close();
  } catch (const CFileExException& e) {
    LOG_ERRO(L"CDownloadTask::SetLength %s %lld %d:%d", path, size_, 1, e.code());
    file.Abort();
    return false;
  }
  return true;
}

CGapList CDownloadTask::PresentAwareGaps() const {
  CGapList list = gaps_;
  for (const auto& block : requested_) {
    if (block->done > 0) list.SubtractRange(block->start, block->start + block->done - 1);
  }
  return list;
}

int64_t CDownloadTask::GetCompletedSize() const {
  if (gaps_.IsComplete(size_ - 1)) return size_;
  return size_ - PresentAwareGaps().MissingBelow(size_ - 1);
}

std::wstring CDownloadTask::BlockGapDump() const {
  return download::BlockGapDump(requested_, gaps_);
}

bool CDownloadTask::RemoveRequestBlock(int64_t start, int64_t end) {
  if (end < start) return false;
  const size_t before = requested_.size();
  std::erase_if(requested_, [&](const std::unique_ptr<DownloadBlock>& b) {
    return b->start <= start && b->end >= end;
  });
  return requested_.size() != before;
}

bool CDownloadTask::HasPeer(const CDownloadPeer* peer) const {
  return std::any_of(peers_.begin(), peers_.end(),
                     [peer](const auto& p) { return p.get() == peer; });
}

std::unique_ptr<CDownloadPeer> CDownloadTask::TakePeer(CDownloadPeer* peer) {
  auto it =
      std::find_if(peers_.begin(), peers_.end(), [peer](const auto& p) { return p.get() == peer; });
  if (it == peers_.end()) return nullptr;
  std::unique_ptr<CDownloadPeer> owned = std::move(*it);
  peers_.erase(it);
  return owned;
}

bool CDownloadTask::DownloadNextEmptyBlock() {
  if (data_file_gone_) return false;
  auto idle = std::find_if(peers_.begin(), peers_.end(), [](const auto& p) { return !p->busy(); });
  if (idle == peers_.end()) {
    LOG_INFO(L"DownloadNextEmptyBlock 目前没有空闲的源");
    return false;
  }
  CDownloadPeer* peer = idle->get();
  std::wstring description;
  const int64_t block_size = BlockSizeFor(peer, &description);

  // Unclaimed bytes: missing, not requested, and not in the rest of another source's run.
  CGapList candidates = gaps_;
  for (const auto& b : requested_) candidates.SubtractRange(b->start, b->end);
  for (const auto& p : peers_) {
    const DownloadBlock* b = p->block();
    if (b != nullptr && p->run_end() > b->end) candidates.SubtractRange(b->end + 1, p->run_end());
  }
  int64_t run_start = 0;
  int64_t run_end = 0;
  if (!candidates.Empty()) {
    // The idle sources share what is unclaimed: each takes its part (at least a block) as
    // one run, cut where the first unclaimed range ends. Equal parts let sources of equal
    // speed finish together.
    const CGapList::Range& c = candidates.Ranges().front();
    int64_t unclaimed = 0;
    for (const CGapList::Range& r : candidates.Ranges()) unclaimed += r.end - r.start + 1;
    const int64_t idle_count =
        std::count_if(peers_.begin(), peers_.end(), [](const auto& p) { return !p->busy(); });
    const int64_t share = std::max(block_size, (unclaimed + idle_count - 1) / idle_count);
    run_start = c.start;
    run_end = std::min(c.end, c.start + share - 1);
    if (c.end - run_end < block_size)
      run_end = c.end;  // no remainder shorter than a block left over
  } else if (!TakeOverRunTail(peer, block_size, &run_start, &run_end)) {
    LOG_INFO(L"DownloadNextEmptyBlock %s 选取空白文件块失败  %s", peer->data_path(),
             BlockGapDump());
    return false;
  }

  auto block = std::make_unique<DownloadBlock>();
  block->start = run_start;
  block->end = std::min(run_end, run_start + block_size - 1);
  block->done = 0;

  DownloadBlock* raw = block.get();
  requested_.push_back(std::move(block));
  const int peer_count = static_cast<int>(peers_.size());
  if (peer->Start(raw, run_end)) {
    LOG_INFO(L"%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d",
             description, peer->data_path(), raw->start, raw->end, peer_count);
    LOG_INFO(L"%s run %lld-%lld", description, run_start, run_end);
    return true;
  }
  LOG_INFO(L"%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d",
           description, peer->data_path(), raw->start, raw->end, peer_count);
  std::erase_if(requested_, [raw](const auto& b) { return b.get() == raw; });
  if (peer->busy()) {
    std::unique_ptr<CDownloadPeer> owned = TakePeer(peer);
    owned->Stop();
  }
  return false;
}

int64_t CDownloadTask::BlockSizeFor(CDownloadPeer* peer, std::wstring* description) const {
  *description = SourceDescription(peer);
  const bool http = !peer->IsP2PPeer() && dynamic_cast<CHttpDownloadPeer*>(peer) != nullptr;
  return http ? kHttpBlockSize : kOtherBlockSize;
}

bool CDownloadTask::TakeOverRunTail(CDownloadPeer* taker, int64_t block_size, int64_t* start,
                                    int64_t* end) {
  CDownloadPeer* donor = nullptr;
  int64_t longest = 0;
  for (const auto& p : peers_) {
    const DownloadBlock* b = p->block();
    if (p.get() == taker || b == nullptr) continue;
    const int64_t tail = p->run_end() - b->end;  // bytes of the run not begun yet
    if (tail > longest) {
      donor = p.get();
      longest = tail;
    }
  }
  if (donor == nullptr) return false;
  // The donor keeps the nearer half of what it has not begun; the taker asks for the rest.
  // A donor that would need long for its tail gives up even a short one.
  const int64_t tail_blocks = (longest + block_size - 1) / block_size;
  const int64_t speed = donor->speed_meter().Average();
  const bool slow = speed > 0 && longest * 1000 / speed >= kSlowTailMs;
  if (!slow && tail_blocks < kMinTakenTailBlocks) return false;
  const int64_t kept_blocks = slow ? tail_blocks / 2 : (tail_blocks + 1) / 2;
  const int64_t kept_last =
      std::min(donor->run_end() - 1, donor->block()->end + kept_blocks * block_size);
  const int64_t old_end = donor->run_end();
  if (!donor->CutRun(kept_last)) return false;
  std::wstring donor_description;
  BlockSizeFor(donor, &donor_description);
  LOG_INFO(L"%s 让出 %lld-%lld", donor_description, kept_last + 1, old_end);
  *start = kept_last + 1;
  *end = old_end;
  return true;
}

void CDownloadTask::AddPeer(std::unique_ptr<CDownloadPeer> peer) {
  if (!HasPeer(peer.get())) peers_.push_back(std::move(peer));
  DownloadNextEmptyBlock();
}

void CDownloadTask::OnBlockCompleted(const PeerEvent& event) {
  CDownloadPeer* peer = event.peer;
  if (!HasPeer(peer)) {
    LOG_INFO(L"peer未找到 0x%x", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(peer)));
    return;
  }
  const DownloadBlock* block = event.block;
  if (block == nullptr) return;
  const std::wstring full_name = FullName();
  const int64_t start = block->start;
  const int64_t end = block->end;
  const int64_t run_end = peer->run_end();
  std::wstring description;
  const int64_t block_size = BlockSizeFor(peer, &description);
  LOG_INFO(L"%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d", description, 0, 0,
           full_name, start, static_cast<int32_t>(end - start + 1));
  if (!RemoveRequestBlock(start, end)) LOG_INFO(L"%s RemoveRequestBlock 失败", full_name);
  peer->DetachBlock();
  gaps_.SubtractRange(start, end);
  if (AccountCompletedBlock(peer, start, end)) return;  // the task ended

  auto next = std::make_unique<DownloadBlock>();
  next->start = end + 1;
  next->end = std::min(run_end, end + block_size);
  DownloadBlock* raw = next.get();
  requested_.push_back(std::move(next));
  peer->ContinueRun(raw);
  LOG_INFO(L"%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d", description,
           peer->data_path(), raw->start, raw->end, static_cast<int>(peers_.size()));
}

bool CDownloadTask::AccountCompletedBlock(CDownloadPeer* peer, int64_t start, int64_t end) {
  const int64_t length = end - start + 1;
  if (peer->IsP2PPeer()) {
    p2p_bytes_ += length;
  } else {
    const std::wstring source = peer->GetSourceName();
    if (!source.empty()) log_record_->AddSourceBytes(source, length);
  }
  SaveTaskMeta(MetaSave::kInBackground);
  if (!gaps_.IsComplete(size_ - 1)) return false;
  // A source opens the data file once per run, so one that was replaced meanwhile (by a
  // directory, or a file held by another program) would go unnoticed until the rename. A data
  // file that is there but cannot be opened ends the task with the system's error, keeping the
  // metadata; one that is not there at all ends it through the rename, as gone.
  const uint32_t open_error = DataFileOpenError();
  if (open_error != 0 && !IsMissingFileError(open_error)) {
    AddEventLine(kCategoryState,
                 platform::FormatW(L"本地文件错误,et:%d,ec:%d", kEtSys, open_error));
    LOG_ERRO(L"%s 本地文件错误 et:%d ec:%d", DataPath(), kEtSys, open_error);
    EndTask(ErrorPair{kEtSys, static_cast<int32_t>(open_error)});
    return true;
  }
  LOG_INFO(L"download task completed 正常完成 %s p2p部分/总大小:%lld/%lld", FullName(), p2p_bytes_,
           size_);
  OnTaskCompleted(0);
  return true;
}

std::unique_ptr<CHttpDownloadPeer> CDownloadTask::MakePeer(const std::wstring& url,
                                                           bool fail_on_redirect) {
  auto peer =
      std::make_unique<CHttpDownloadPeer>(transport_, this, url, DataPath(), fail_on_redirect);
  peer->mutable_options().verify_host = true;
  return peer;
}

void CDownloadTask::OnPeerEvent(const PeerEvent& event) {
  MD_DCHECK_MAIN_THREAD();
  switch (event.kind) {
    case PeerEvent::Kind::kRunDone: OnRangeCompleted(event); return;
    case PeerEvent::Kind::kBlockDone: OnBlockCompleted(event); return;
    case PeerEvent::Kind::kServerIp: OnServerIp(event.peer); return;
    case PeerEvent::Kind::kRedirect: OnRedirect(event.log_name, event.location); return;
    case PeerEvent::Kind::kRetry: OnRetry(event.peer, event.result, event.attempts); return;
  }
}

void CDownloadTask::OnRangeCompleted(const PeerEvent& event) {
  CDownloadPeer* peer = event.peer;
  int32_t et = event.result.et;
  int32_t ec = event.result.ec;
  if (!HasPeer(peer)) {
    LOG_INFO(L"peer未找到 0x%x", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(peer)));
    return;
  }
  DownloadBlock* block = event.block;
  if (block == nullptr) {
    LOG_INFO(L"et:%d ec:%d peer block_未分配而移除", et, ec);
    std::unique_ptr<CDownloadPeer> owned = TakePeer(peer);
    owned->Stop();
    return;
  }
  const std::wstring full_name = FullName();
  const int64_t start = block->start;
  const int64_t end = block->end;
  const int32_t length = static_cast<int32_t>(end - start + 1);
  const std::wstring description = SourceDescription(peer);
  LOG_INFO(L"%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d", description, et, ec,
           full_name, start, length);
  LOG_INFO(L"%s block+gap begin: %s", full_name, BlockGapDump());

  // Whatever the source said, a block with bytes still unwritten was not fetched.
  if (et == 0 && static_cast<int64_t>(block->done) < static_cast<int64_t>(length)) {
    LOG_ERRO(L"%s 块数据不完整 %lld-%lld done:%u", full_name, start, end, block->done);
    et = kEtCurl;
    ec = kEcPartialBlock;
  }
  if (!RemoveRequestBlock(start, end)) LOG_INFO(L"%s RemoveRequestBlock 失败", full_name);
  peer->DetachBlock();

  if (et == kEtSys && !IsMissingFileError(static_cast<uint32_t>(ec))) {
    // The data file could not be opened or written here (a full disk, too many open files):
    // no source is to blame and none could do better. The task ends at once with the system's
    // error and keeps its resume metadata, so a later run continues once the cause is gone.
    AddEventLine(kCategoryState, platform::FormatW(L"本地文件错误,et:%d,ec:%d", et, ec));
    LOG_ERRO(L"%s 本地文件错误 et:%d ec:%d", DataPath(), et, ec);
    EndTask(ErrorPair{et, ec});
    return;
  }

  if (et != 0) {
    if (!peer->IsP2PPeer()) {
      AddEventLine(kCategoryFailure,
                   platform::FormatW(L"源：%s失败,et:%d,ec:%d", peer->GetSourceName(), et, ec));
    }
    std::unique_ptr<CDownloadPeer> owned = TakePeer(peer);
    owned->Stop();
    RecordSourceTime(*log_record_, owned.get());
    owned.reset();
    // The data file is created before any source starts, and a transfer never creates it:
    // when it is gone, the bytes written so far are lost and no other source can help. Only a
    // file that is really not there counts; an open that fails for another reason (too many
    // open files, a sharing violation) says nothing about the bytes in it.
    if (DataFileMissing()) {
      data_file_gone_ = true;
      return;
    }
    const bool http_left =
        std::any_of(peers_.begin(), peers_.end(), [](const auto& p) { return !p->IsP2PPeer(); });
    if (cdn_.DueAfterFailure(http_left)) {
      const int64_t completed = GetCompletedSize();
      SwitchToCdn(platform::FormatW(L"%d%%,已下载%s,下载源全部失败，切换为第三方cdn下载源：%s",
                                    Percent(completed), SizeText(completed), cdn_.host()));
    }
    return;
  }

  gaps_.SubtractRange(start, end);
  if (AccountCompletedBlock(peer, start, end)) return;  // the task ended
  LOG_INFO(L"%s block+gap end: %s", full_name, BlockGapDump());
  DownloadNextEmptyBlock();
}

void CDownloadTask::OnTaskCompleted(int32_t code) {
  EndTask(code == 0 ? ErrorPair{} : ErrorPair{kEtUser, code});
}

void CDownloadTask::EndStalled() {
  if (!data_file_gone_) {
    OnTaskCompleted(kCodeNoSource);
    return;
  }
  LOG_ERRO(L"下载临时文件已被删除，重新下载 %s", DataPath());
  EndTask(ErrorPair{kEtSys, static_cast<int32_t>(platform::kErrorFileNotFound)});
}

void CDownloadTask::EndTask(ErrorPair result) {
  const int32_t code = result.ec;
  AddEventLine(kCategoryState, platform::FormatW(L"下载完成 code:%d", code));
  status_ = result.ok() ? TaskStatus::kSucceeded : TaskStatus::kFailed;
  StopTask();
  if (data_file_gone_) DeleteTaskMeta();  // nothing left to resume
  CRefPtr<DownloadLogRecord> record = log_record_;
  record->report_wanted = true;
  record->Complete();

  ErrorPair outcome = result;
  if (result.ok() && target_was_complete_) {
    DeleteTaskMeta();
  } else if (result.ok()) {
    const std::wstring from = DataPath();
    const std::wstring to = FullName();
    bool moved = platform::MoveFile(from, to, true);
    uint32_t error = moved ? 0 : platform::GetLastError();
    // A data file that is gone will not come back by waiting: no retries for it.
    for (int i = 1; !moved && !IsMissingFileError(error) && i <= kRenameRetries; ++i) {
      platform::Sleep(static_cast<uint32_t>(i * 100 + 1));
      moved = platform::MoveFile(from, to, true);
      error = moved ? 0 : platform::GetLastError();
    }
    if (moved) {
      DeleteTaskMeta();
    } else {
      // The file is not under its name, so this is a failure whatever the cause. A data file
      // that is gone leaves nothing to resume: its metadata goes too, and the next attempt
      // starts afresh. Otherwise both stay for the next attempt, which only has to rename.
      LOG_INFO(L"文件下载完成，但是文件重命名失败 et:%d", error);
      if (IsMissingFileError(error)) DeleteTaskMeta();
      outcome = RenameFailure(error);
    }
  }
  // The callback may cancel this very task; nothing of it is touched afterwards but its address.
  const std::wstring full_name = FullName();
  if (completion_ != nullptr) completion_(user_, outcome);
  LOG_INFO(L"task:%s OnTaskCompleted:et %d,ec,%d", full_name, outcome.et, code);
  CDownloadTaskQueue::GetInstance()->RemoveTask(this);  // destroys this task when still queued
}

void CDownloadTask::Reset() {
  for (auto& peer : peers_) peer->Stop();
  peers_.clear();
  gaps_.Clear();
  requested_.clear();
}

bool CDownloadTask::StartTask() {
  if (state_ == TaskState::kRunning) {
    LOG_ERRO(L"StartTask error 状态错误 %s", FullName());
    return false;
  }
  state_ = TaskState::kRunning;
  start_time_ = platform::GetTickCount();
  cdn_.OnRunStarted(start_time_);
  Reset();
  const bool loaded = LoadTaskMeta();
  AddEventLine(kCategoryState, platform::FormatW(L"开始下载:%s", url_));

  if (!loaded) {
    const int64_t target_size = FileSizeOf(FullName());
    if (target_size >= 0 && target_size == size_) {
      log_record_->already_complete = true;
      target_was_complete_ = true;
      LOG_ERRO(L"最终文件大小等于预期大小，认为已经完成 %s %lld", FullName(), size_);
      OnTaskCompleted(0);
      return true;
    }
    if (!CreateEmptyFile()) {
      LOG_ERRO(L"创建空文件失败 %s %lld", DataPath(), size_);
      OnTaskCompleted(kCodeCreateFile);
      return false;
    }
    gaps_.AddRange(0, size_ - 1);
  }
  // A zero-byte file has nothing to fetch: it is complete as soon as its data file exists.
  if (gaps_.IsComplete(size_ - 1)) {
    LOG_INFO(L"任务完成，无需开始下载 %s", FullName());
    OnTaskCompleted(0);
    return true;
  }

  // Every source joins before any takes work, so the first runs split the file evenly.
  auto domain = MakePeer(url_, false);
  peers_.push_back(std::move(domain));
  AddEventLine(kCategorySource, platform::FormatW(L"选取域名源：%s", util::UrlHost(url_)));

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::vector<std::wstring> left = addresses_;
  const std::wstring host = util::UrlHost(url_);
  const uint16_t port = static_cast<uint16_t>(util::UrlPort(url_));  // at most 65535
  for (int created = 0; created < max_peers_ - 1 && !left.empty(); ++created) {
    const size_t index = static_cast<size_t>(std::rand()) % left.size();
    const std::wstring address = left[index];
    auto peer = MakePeer(url_, true);
    peer->SetIp(L"", address, port);
    AddEventLine(kCategorySource, platform::FormatW(L"选取IP源：%s", address));
    LOG_INFO(L"添加ip peer url:%s ip:%s", url_, address);
    peers_.push_back(std::move(peer));
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(index));
  }
  (void)host;
  for (size_t i = 0, n = peers_.size(); i < n; ++i) DownloadNextEmptyBlock();
  return true;
}

bool CDownloadTask::StopTask() {
  if (state_ != TaskState::kRunning) {
    LOG_ERRO(L"StopTask error 状态错误 %s", FullName());
    return false;
  }
  state_ = TaskState::kStopped;
  for (auto& peer : peers_) {
    if (!peer->IsP2PPeer()) RecordSourceTime(*log_record_, peer.get());
  }
  SaveTaskMeta(MetaSave::kNow);
  Reset();
  return true;
}

bool CDownloadTask::OnTimer() {
  const uint32_t now = platform::GetTickCount();
  if (no_source_time_ == 0) {
    if (peers_.empty()) no_source_time_ = now;
  } else if (!peers_.empty()) {
    no_source_time_ = 0;
  }
  if (no_source_time_ != 0 && now - no_source_time_ > kNoSourceLimitMs) return false;
  if (data_file_gone_) return false;

  const int64_t completed = GetCompletedSize();
  int64_t speed = 0;
  for (auto& peer : peers_) speed += peer->speed_meter().Sample();

  const int64_t http_speed = HttpSpeedSum();
  if (cdn_.SlowForTooLong(http_speed, now)) {
    SwitchToCdn(platform::FormatW(
        L"任务进度%d%%,已下载%s,下载速度为%s/秒低于阈值%s/秒，切换为第三方cdn下载源：%s",
        Percent(completed), SizeText(completed), SizeText(http_speed), SizeText(cdn_.min_speed()),
        cdn_.host()));
  }

  const bool idle =
      std::any_of(peers_.begin(), peers_.end(), [](const auto& p) { return !p->busy(); });
  if (completed < size_ && idle) {
    LOG_INFO(L"%s 任务未完成，但还有空闲peer，开始调度下载", url_);
    DownloadNextEmptyBlock();
  }
  LOG_INFO(L"%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", url_,
           static_cast<int32_t>(speed), completed, size_, static_cast<int32_t>(peers_.size()));
  if (progress_ != nullptr) progress_(user_, size_, completed, static_cast<int32_t>(speed));
  return true;
}

int64_t CDownloadTask::HttpSpeedSum() const {
  int64_t sum = 0;
  for (const auto& peer : peers_) {
    if (!peer->IsP2PPeer()) sum += peer->speed_meter().Average();
  }
  return sum;
}

void CDownloadTask::SwitchToCdn(const std::wstring& message) {
  is_cdn_ = true;
  auto peer = MakePeer(cdn_.Switch(url_), false);
  peer->set_cdn(true);
  AddPeer(std::move(peer));
  AddEventLine(kCategorySource, message);
  LOG_INFO(L"%s", log_record_->lines().back());
}

void CDownloadTask::OnServerIp(CDownloadPeer* peer) {
  auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
  if (http == nullptr) return;
  const wchar_t* format = http->cdn()          ? L"CDN%s解析ip为：%s"
                          : http->redirected() ? L"重定向源%s解析ip为：%s"
                                               : L"域名源%s解析ip为：%s";
  AddEventLine(kCategoryResolve, platform::FormatW(format, http->GetHost(), http->GetServerIp()));
}

void CDownloadTask::OnRedirect(const std::wstring& log_name, const std::wstring& location) {
  AddEventLine(kCategoryRedirect, platform::FormatW(L"源%s重定向到:%s", log_name, location));
  LOG_INFO(L"%s", log_record_->lines().back());
}

void CDownloadTask::OnRetry(CDownloadPeer* peer, ErrorPair failure, uint32_t attempts) {
  if (peer->IsP2PPeer()) return;
  AddEventLine(kCategoryRetry,
               platform::FormatW(L"下载源%s 第%d次重试 et:%d ec:%d", peer->GetSourceName(),
                                 static_cast<int32_t>(attempts), failure.et, failure.ec));
}

void CDownloadTask::AppendPauseLine() {
  const int64_t completed = GetCompletedSize();
  AddEventLine(kCategoryState,
               platform::FormatW(L"暂停下载,%d%%,已下载%s,下载速度为%s/秒", Percent(completed),
                                 SizeText(completed), SizeText(HttpSpeedSum())));
}

void CDownloadTask::FillStatistics(ProtoValue& info) {
  int64_t download_size = 0;
  if (saved_meta_) {
    CGapList saved;
    for (const CGapList::Range& r : saved_meta_->gaps) saved.AddRange(r.start, r.end);
    download_size = saved_meta_->size - saved.MissingBelow(saved_meta_->size - 1);
  }
  const int64_t elapsed =
      static_cast<int64_t>(static_cast<uint32_t>(platform::GetTickCount() - start_time_)) +
      accumulated_time_;
  TaskStatistics{size_, download_size, elapsed, status_, is_cdn_}.WriteTo(info);
}

void CDownloadTask::AddEventLine(const wchar_t* category, const std::wstring& message) {
  download::AddEventLine(*log_record_, category, message);
}

void CDownloadTask::SaveTaskMeta(MetaSave how) {
  TaskMeta meta;
  meta.file_time = LastWriteSeconds(DataPath());
  meta.size = size_;
  meta.hash = hash_;
  meta.p2p_bytes = p2p_bytes_;
  meta.elapsed_ms =
      static_cast<int64_t>(static_cast<uint32_t>(platform::GetTickCount() - start_time_)) +
      accumulated_time_;
  meta.log = log_record_->Save();
  meta.gaps = PresentAwareGaps().Ranges();
  meta_.value() = meta.Encode();
  saved_meta_ = std::move(meta);
  meta_.set_path(MetaPath());
  if (how == MetaSave::kInBackground) {
    meta_.SaveInBackground();
  } else {
    meta_.Save();
  }
}

bool CDownloadTask::LoadTaskMeta() {
  gaps_.Clear();
  saved_meta_.reset();
  if (!meta_.LoadFile(MetaPath())) {
    LOG_INFO(L"无任务断点信息 %s", DataPath());
    return false;
  }
  TaskMetaDecoded decoded =
      DecodeTaskMeta(meta_.value(), TaskMetaExpectation{size_, hash_, FileSizeOf(DataPath())});
  if (!decoded.accepted()) {
    // Metadata of another file (or of no file) must never decide which bytes count as present.
    LOG_ERRO(L"断点信息不可用，重新下载 %s: %s", DataPath(), decoded.reason);
    meta_.value() = ProtoValue();
    return false;
  }
  const TaskMeta& meta = decoded.meta;
  p2p_bytes_ = meta.p2p_bytes;
  accumulated_time_ = meta.elapsed_ms;
  is_cdn_ = false;
  LOG_INFO(L"read_ft:%lld save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s",
           LastWriteSeconds(DataPath()), meta.file_time, size_, meta.size, hash_, meta.hash);
  for (const CGapList::Range& r : meta.gaps) gaps_.AddRange(r.start, r.end);
  log_record_->Load(meta.log);
  saved_meta_ = std::move(decoded.meta);
  return true;
}

void CDownloadTask::DeleteTaskMeta() {
  meta_.set_path(MetaPath());
  meta_.Delete();
  LOG_INFO(L"配置零时文件已经删除完毕");
}
