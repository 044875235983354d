/*
 * Shares one pair slot among Init, Uninit and the accessors. The holder is heap-allocated and
 * never freed, so only the pair itself is destroyed, by UninitGeneralHttp.
 */
#include "http/http_pair.h"

namespace {

// The general pair; created by InitGeneralHttp, destroyed by UninitGeneralHttp. Main thread.
std::unique_ptr<CHttpPair>& GeneralPair() {
  static auto* pair = new std::unique_ptr<CHttpPair>();
  return *pair;
}

}  // namespace

std::unique_ptr<CHttpPair> CHttpPair::Create() {
  std::unique_ptr<CHttpPair> pair(new CHttpPair());
  pair->engine_ = std::make_unique<CCurlWorkshop>();
  pair->engine_->Init();
  if (!pair->engine_->StartThread()) return nullptr;
  pair->scheduler_ = std::make_unique<CHttpMgr>(kMaxRunningRequests);
  return pair;
}

CHttpPair::~CHttpPair() {
  if (engine_) {
    // Stopped first so that no engine event reaches the scheduler while ForgetAll detaches its
    // requests.
    engine_->StopThread(kInfinite);
    engine_->UnInit();
  }
  if (scheduler_) scheduler_->ForgetAll();
  engine_.reset();
  scheduler_.reset();
}

bool InitGeneralHttp() {
  // A second call keeps the existing pair. A failed Create leaves the slot null, so a later call
  // tries again.
  if (GeneralPair()) return true;
  GeneralPair() = CHttpPair::Create();
  return GeneralPair() != nullptr;
}

void UninitGeneralHttp() { GeneralPair().reset(); }

CCurlWorkshop* GeneralHttpEngine() { return GeneralPair() ? GeneralPair()->engine() : nullptr; }

CHttpMgr* GeneralHttpMgr() { return GeneralPair() ? GeneralPair()->scheduler() : nullptr; }
