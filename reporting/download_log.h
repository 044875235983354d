// The process-wide download-log uploader: enriches each finished download's record with the
// host's identity, and uploads the waiting records as one styled JSON array in a signed
// multipart form. One reused request, a busy flag while an upload is in flight; records added
// meanwhile wait for the next upload. Results are only logged. Created on first use, set up at
// start-up (Init), released at shutdown; main thread only, with a recursive lock that keeps
// Add and Send consistent when the completion callback re-enters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <json/value.h>

#include "core/error_pair.h"
#include "core/proto_value.h"
#include "thread/singleton.h"

class CHttpCommand;

// The key put in front of the posted data before it is digested into the "sign" field.
inline constexpr std::string_view kDownloadLogSignKey = "Wp4cNs8ZQbLh27Ra";

class DownloadLog : public CSingleton<DownloadLog> {
 public:
  // Stores the upload URL, product version and product name, creates the waiting list and the
  // request, and reads the host's OS text, MAC and local IPv4 address. False (nothing done)
  // when any of the three is empty.
  bool Init(std::wstring_view url, std::wstring_view version, std::wstring_view product);
  // Enriches `info` and queues it, then tries to upload. Nothing without a URL or before Init.
  void Add(const ProtoValue& info);
  // Uploads the waiting records. False without a request, while an upload is in flight, or
  // with nothing waiting. The waiting list is emptied whenever an upload is attempted.
  bool Send();
  // Completion of an upload: logs the outcome and clears the busy flag.
  void OnUploadDone(ErrorPair result, const std::string& body);
  // Shutdown: drops the waiting records and the request.
  void Release();

  // The upload record made of `info`: its JSON form with the identity members set.
  Json::Value Enrich(const ProtoValue& info) const;
  // The "sign" of posted data: MD5 of the key immediately followed by the data, lower-case hex.
  static std::string Sign(std::string_view data);

  bool busy() const { return busy_; }
  const std::wstring& os() const { return os_; }
  const std::wstring& mac() const { return mac_; }
  const std::string& login_ip() const { return login_ip_; }
  // Records waiting for the next upload (null before Init).
  const Json::Value& records() const { return records_; }

 private:
  friend class CSingleton<DownloadLog>;
  DownloadLog();
  ~DownloadLog();

  std::recursive_mutex lock_;  // guards records_, request_ and busy_
  Json::Value records_;
  bool has_records_ = false;  // Init created the waiting list
  std::unique_ptr<CHttpCommand> request_;
  std::wstring url_;
  std::wstring version_;
  std::wstring product_;
  std::wstring os_;
  std::wstring mac_;
  std::string login_ip_;
  int32_t id_ = 0;
  bool busy_ = false;
};
