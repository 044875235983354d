// The process-wide analytics service: turns each installer event (an object value) into one
// tab-separated line in a fixed column order, enciphers it, queues it in a small JSON envelope
// and posts the queued envelopes as one JSON array. Results are only logged; nothing is stored
// or retried. Created on first use, destroyed at process exit; main thread only (the post
// goes through an HTTP command of the general scheduler).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "core/error_pair.h"
#include "core/proto_value.h"
#include "reporting/des.h"
#include "thread/singleton.h"

class CHttpCommand;

// The columns of a platform event, in line order.
extern const std::vector<std::wstring> kPlatformEventColumns;
// The columns of the download-install event, in line order.
extern const std::vector<std::wstring> kDownloadInstallColumns;

// The key the event lines are enciphered with.
inline constexpr std::string_view kBigDataDesKey = "fenwa314";
// The header line of every analytics post.
inline constexpr const char* kBigDataContentType = "Content-Type:application/json;charset=utf-8";

class BigDataLog : public CSingleton<BigDataLog> {
 public:
  // Replaces the analytics URL (start-up hands over the configured one); empty disables the
  // service.
  void SetUrl(std::wstring url) { url_ = std::move(url); }
  const std::wstring& url() const { return url_; }

  // Builds the event line of `record` against `columns`, enciphers it and queues its envelope.
  // False (nothing queued) when the URL is empty or the record is neither null nor an object.
  bool AddEvent(const ProtoValue& record, const std::vector<std::wstring>& columns);
  // Fills the platform members of `record` (logname, platform, server, network, stats_obj,
  // context, uid; event_type only when missing) and queues it with the platform columns.
  bool AddPlatformEvent(ProtoValue& record);
  // The install event: a copy of `record` with event_id "qv_install", event_label 1 and
  // stats_col.client_type 1, queued as a platform event.
  bool AddInstallEvent(const ProtoValue& record);
  // Posts every queued envelope as one JSON array. True when a post was attempted; false while
  // a post is in flight, with nothing queued or without a URL. The queue is emptied whenever a
  // post is attempted, whether or not it started.
  bool Send();
  // Shutdown, before Release: posts what is still queued (waiting for a post in flight to end
  // first) and runs a nested main loop until nothing is queued or in flight, or `max_ms` passed.
  // True when every queued event was handed to a post that ended. Main thread, with the
  // general HTTP scheduler still running.
  bool Flush(uint32_t max_ms);
  // Completion of the post: logs the outcome and clears the busy flag.
  void OnStatisticsDone(ErrorPair result, const std::string& body);
  // Shutdown: drops the request object; an in-flight post is abandoned.
  void Release();
  // Test hook: back to the state of a service built now (the deployment's URL, nothing queued
  // or in flight, the device id read again), since the one instance outlives each test.
  void ResetForTesting();

  bool busy() const { return busy_; }
  // The envelopes waiting for the next Send (null or an array).
  const Json::Value& pending() const { return pending_; }

  // The event line of `record` against `columns` (without "ftime" or common fields being
  // added): what AddEvent enciphers. Exposed for tests and support tools.
  static std::string BuildEventLine(const ProtoValue& record,
                                    const std::vector<std::wstring>& columns);

 private:
  friend class CSingleton<BigDataLog>;
  BigDataLog();
  ~BigDataLog();
  // Sets the URL, the queue and the common fields as a new service has them.
  void LoadFreshState();

  std::wstring url_;
  bool busy_ = false;
  std::unique_ptr<CHttpCommand> request_;
  Json::Value pending_;
  ProtoValue common_;
  DesKeySchedule cipher_;
};
