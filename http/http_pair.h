// An engine with the scheduler that drives it, created and shut down together, and the
// process-wide general pair used by HTTP commands. Main thread only.
#pragma once

#include <memory>

#include "http/curl_workshop.h"
#include "http/http_mgr.h"

class CHttpPair {
 public:
  // Creates the engine, initialises it, starts its thread, then the scheduler (limit 10).
  // Null when the engine thread cannot start.
  static std::unique_ptr<CHttpPair> Create();
  // Stops the engine thread (no time limit), uninitialises it, then releases the scheduler's
  // requests from both.
  ~CHttpPair();

  CCurlWorkshop* engine() const { return engine_.get(); }
  CHttpMgr* scheduler() const { return scheduler_.get(); }

 private:
  CHttpPair() = default;
  std::unique_ptr<CCurlWorkshop> engine_;
  std::unique_ptr<CHttpMgr> scheduler_;
};

// The general pair (HTTP commands). Init creates it once; Uninit destroys it. The accessors
// return null outside that span.
bool InitGeneralHttp();
void UninitGeneralHttp();
CCurlWorkshop* GeneralHttpEngine();
CHttpMgr* GeneralHttpMgr();
