// The request the program uses for everything but file downloads (remote configuration,
// analytics, the download log): a URL with optional backup URLs and server addresses, worked
// through a fixed fallback order on failure — the same address again, the next backup URL, each
// known address of the host, one fresh name resolution — and ended by one completion call on
// the main thread with the body and the error pair. Runs on the general engine and scheduler.
// Owned by its caller; main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_pair.h"
#include "http/dns_thread.h"
#include "http/http_base.h"

// The completion of a command: user data, response body and the result pair. Runs on the main
// thread from the task queue.
using HttpCommandCallback = void (*)(void* user_data, const std::string& body, ErrorPair result);

inline constexpr uint32_t kCommandInactivityMs = 20000;
// How long the command waits for its resolution thread when it stops.
inline constexpr uint32_t kCommandDnsStopMs = 100;
// At most this many entries of the address list argument of Get join the IP list.
inline constexpr size_t kMaxAddressesTaken = 3;
// Backup URLs this short (or shorter) are dropped; a URL must be longer to be used.
inline constexpr size_t kMaxIgnoredUrlLength = 2;
// Resolved addresses must be longer than this to be tried ("1.2.3.4" is not).
inline constexpr size_t kMinResolvedAddressLength = 7;

class CHttpCommand : public CHttpBase {
 public:
  // Bound to the general engine and scheduler as they are now (either may not exist yet).
  CHttpCommand();
  // Stops the resolution thread and the request. A completion already posted still runs.
  ~CHttpCommand() override;

  // Starts a GET of url. backup_urls and addresses are ";"-separated and may be empty; up to 3
  // addresses, drawn at random, become the host's server addresses. False when the command is
  // running, no URL is left or the general scheduler does not exist.
  bool Get(std::wstring_view url, std::wstring_view backup_urls, std::wstring_view addresses,
           HttpCommandCallback completion, void* user_data);
  // Starts a POST of body (sent byte for byte) to url; false as for Get.
  bool Post(const std::string& body, std::wstring_view url, HttpCommandCallback completion);

  std::wstring GetUrl() override;
  bool Prepare() override;
  ErrorPair Start() override;
  void Stop() override;
  void Done(ErrorPair result) override;
  void OnHttpCode(int32_t status, const ProtoValue& headers) override;

  // The outcome of the fresh resolution of the DNS URL's host: retries the resolved addresses
  // (those longer than kMinResolvedAddressLength) or ends the request.
  void OnDNSResult(const std::wstring& host, const std::wstring& addresses);

  // Whether the request is registered, running or waiting for a resolution.
  bool IsBusy() const { return running() || scheduler() != nullptr; }

 protected:
  // The command's own state, written only by the command (a subclass may read it, as tests do).
  HttpCommandCallback m_completion = nullptr;
  void* m_userData = nullptr;
  std::string m_postBody;
  std::list<std::wstring> m_addressList;  // front: the URL in use
  std::wstring m_dnsUrl;                  // empty when the host is numeric
  std::list<std::wstring> m_ipList;       // front: the address in use
  bool m_dnsRetried = false;
  bool m_ipListMode = false;
  std::unique_ptr<CDNSThread> m_dnsThread;

 private:
  bool Submit(std::wstring_view url, HttpCommandCallback completion, void* user_data);
  // Registers with the general scheduler; false when it does not exist.
  bool Register();
  // Re-registers delayed: the scheduler starts the command after the back-off.
  void RegisterDelayed();
  void StopDnsThread();
  // Asks the resolution thread for the DNS URL's host once more; the answer arrives in
  // OnDNSResult (at once, as a failure, when no lookup can be started).
  void ResolveAgain(ErrorPair result);
  // Stops, forgets the lists and posts the completion with body and result.
  void Finish(const std::string& body, ErrorPair result, const std::wstring& url,
              const std::wstring& ip);
  void PostCompletion(const std::string& body, ErrorPair result);

  // The caller's header lines and form fields, sent again with every retry (Stop empties the
  // request's own copies).
  std::vector<std::string> m_callerHeaderLines;
  std::vector<std::pair<std::string, std::string>> m_callerFormFields;
};

// The resolution thread's result for a command (main thread): hands it to the command if the
// command is still registered with the general scheduler, else logs and drops it.
void cmd_dns_result_callback(int32_t code, void* requester, const std::string& host,
                             const std::string& addresses);
