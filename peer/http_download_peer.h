// The HTTP download source: one URL, optionally pinned to one server address, fetching a run
// of consecutive blocks with one range request through the scheduler and transfer engine it is
// given, so the connection never waits a round trip between two blocks. Reports each block of
// the run as it completes, retries transient failures itself (at most three attempts per
// block, resuming after the bytes written) and reports the end of the run, all to its task's
// sink. Owned by its task; main thread only (only its CKXDownloadFileIO is written on the
// engine thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/http_base.h"
#include "peer/download_peer.h"

class CHttpMgr;
class CCurlWorkshop;

// The scheduler and transfer engine HTTP sources run their requests on; not owned. The
// download engine creates both at start-up and keeps them until it shuts down.
struct PeerTransport {
  CHttpMgr* scheduler = nullptr;
  CCurlWorkshop* engine = nullptr;
};

class CHttpDownloadPeer : public CDownloadPeer, public CHttpBase {
 public:
  // A source for url writing into data_path, running on transport and reporting to sink (its
  // owning task). Address sources refuse redirects (fail_on_redirect) and retry them against
  // the new location without the pinned address.
  CHttpDownloadPeer(PeerTransport transport, IPeerEventSink* sink, std::wstring url,
                    std::wstring data_path, bool fail_on_redirect);
  ~CHttpDownloadPeer() override;

  // CDownloadPeer
  bool Start(DownloadBlock* block, int64_t run_end) override;
  void ContinueRun(DownloadBlock* next) override;
  bool CutRun(int64_t last) override;
  void Stop() override;
  std::wstring GetServerIp() const override { return server_ip_; }
  std::wstring GetHost() const override;
  std::wstring GetSourceName() const override;
  bool IsP2PPeer() const override { return false; }

  // CHttpBase
  void SetIp(std::wstring_view host, std::wstring_view ip, uint16_t port) override;
  ErrorPair Start() override;
  void Done(ErrorPair result) override;
  void OnHttpCode(int32_t status, const ProtoValue& headers) override;
  void OnDataReceived(uint64_t bytes) override;

  void set_cdn(bool cdn) { cdn_ = cdn; }
  bool cdn() const { return cdn_; }
  // Tick of the first Start since the source time was last recorded; 0 = unset.
  uint32_t first_start_tick() const { return first_start_tick_; }
  void set_first_start_tick(uint32_t tick) { first_start_tick_ = tick; }
  int64_t content_length() const { return content_length_; }

 private:
  // Stops the request part only (the block stays attached).
  void StopRequest();
  // Hands the request to the scheduler of the transport; false when there is none.
  bool Submit();
  // The system error with which the data file refused the bytes of a transfer that libcurl
  // ended (a full disk: (1, 112)); (0, 0) when the transfer did not end on a local error. Such
  // a failure is the machine's, not the source's: it is reported as it is and never retried.
  ErrorPair LocalFileError(ErrorPair result) const;
  // A transfer that ended without error but left part of its block unwritten is a failed
  // attempt (libcurl's partial-file error, retried like it); any other result is returned as
  // it is. A block counts as fetched only when every byte of it arrived.
  ErrorPair CheckBlockFilled(ErrorPair result) const;
  // Tells the sink that the run ended with result; the sink may destroy this peer.
  void ReportRunDone(ErrorPair result);
  // The last block of a run that was cut short is complete: the rest of the answer belongs to
  // another source, so the transfer ends here and the run is reported done.
  void EndCutRun();

  PeerTransport transport_;
  int64_t content_length_ = 0;
  bool cdn_ = false;
  bool fail_on_redirect_;
  std::wstring server_ip_;
  uint32_t first_start_tick_ = 0;
  std::wstring pending_location_;
  // Set while the request is handed to the scheduler: an outcome decided inside that call
  // (a start failure, a block already complete) is reported from a posted task instead, so
  // the task never sees a peer finish inside its own call to Start.
  bool submitting_ = false;
  // Counts the blocks attached by ContinueRun, so OnDataReceived sees whether one came.
  uint64_t block_serial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
