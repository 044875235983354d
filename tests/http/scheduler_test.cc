// The scheduler's bookkeeping with requests that start without a transfer, so every case is
// decided by the scheduler alone.
#include <gtest/gtest.h>

#include <memory>

#include "http/http_mgr.h"
#include "platform/clock.h"
#include "tests/http/http_fixture.h"

namespace {

using httptest::HttpTest;

// A request whose Start never creates a transfer, so each case is decided by the scheduler alone:
// it counts starts, can be made to fail through start_result, and appends "start N" or "done N" to
// a shared journal so a test can read the order the scheduler acted in.
class FakeRequest : public CHttpBase {
 public:
  // The URL ends in the id so that log lines name the request; the default id 0 gives fake0. With
  // no journal, nothing is recorded.
  explicit FakeRequest(CHttpMgr* mgr, std::vector<std::string>* journal = nullptr, int id = 0)
      : CHttpBase(mgr, nullptr), journal_(journal), id_(id) {
    mutable_options().url = L"http://127.0.0.1/fake" + std::to_wstring(id);
  }
  using CHttpBase::StartRetryDelay;
  using CHttpBase::TouchAt;
  // A failing start_result is returned before the base Start runs, so the scheduler sees a failed
  // start; otherwise the base Start proceeds as usual.
  ErrorPair Start() override {
    ++starts;
    if (journal_) journal_->push_back("start " + std::to_string(id_));
    if (!start_result.ok()) return start_result;
    return CHttpBase::Start();
  }
  // Records the result, resets start_result so that a later start succeeds, and stops the request
  // so that the scheduler frees its slot.
  void Done(ErrorPair result) override {
    dones.push_back(result);
    if (journal_) journal_->push_back("done " + std::to_string(id_));
    start_result = {};
    Stop();
  }

  // Default-constructed means success; the tests set it to an error to make the next Start fail.
  ErrorPair start_result;
  int starts = 0;
  std::vector<ErrorPair> dones;

 private:
  std::vector<std::string>* journal_;
  int id_;
};

// With the default limit of ten, adding twelve requests starts 0 to 9 in the order they were
// added. Stopping request 3 frees one slot, and only request 10 takes it while 11 keeps waiting. A
// registered count of 11 shows that the stopped request has left the registry.
TEST_F(HttpTest, TwelveRequestsStartTenInOrderAndTheEleventhTakesTheFirstFreeSlot) {
  CHttpMgr mgr;
  std::vector<std::string> journal;
  std::vector<std::unique_ptr<FakeRequest>> requests;
  for (int i = 0; i < 12; ++i) {
    requests.push_back(std::make_unique<FakeRequest>(&mgr, &journal, i));
    mgr.Add(requests.back().get());
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("start " + std::to_string(i));
  EXPECT_EQ(journal, expected);
  EXPECT_EQ(mgr.running(), 10);

  requests[3]->Stop();
  expected.push_back("start 10");
  EXPECT_EQ(journal, expected);
  EXPECT_TRUE(requests[10]->scheduled());
  EXPECT_FALSE(requests[11]->scheduled());
  EXPECT_EQ(mgr.running(), 10);
  EXPECT_EQ(mgr.registered_count(), 11u);
}

// With a limit of one, blocker runs and low waits. High is added later with priority 1, yet it
// starts first when the slot frees, so priority outranks the order of adds.
TEST_F(HttpTest, PriorityOneStartsBeforeEarlierPriorityZero) {
  CHttpMgr mgr(1);
  std::vector<std::string> journal;
  FakeRequest blocker(&mgr, &journal, 0), low(&mgr, &journal, 1), high(&mgr, &journal, 2);
  mgr.Add(&blocker);
  mgr.Add(&low);
  high.mutable_options().priority = 1;
  mgr.Add(&high);
  blocker.Stop();
  EXPECT_EQ(journal, (std::vector<std::string>{"start 0", "start 2"}));
}

// A second Add of the same request returns the same 64-bit value, whose low 32 bits equal the
// request's sequence. It keeps one registry entry, does not start the request again, and writes a
// single log line for the repeat.
TEST_F(HttpTest, RegisteringTwiceKeepsOneEntryAndTheFirstPair) {
  CHttpMgr mgr;
  FakeRequest request(&mgr);
  const uint64_t first = mgr.Add(&request);
  const uint64_t second = mgr.Add(&request);
  EXPECT_EQ(first, second);
  EXPECT_EQ(static_cast<uint32_t>(first), request.sequence());
  EXPECT_EQ(mgr.registered_count(), 1u);
  EXPECT_EQ(request.starts, 1);
  EXPECT_EQ(LogLinesWith(L"http请求重复添加 url:http://127.0.0.1/fake0").size(), 1u);
}

// The two schedulers hand out consecutive numbers, so the sequence counter is shared between them
// rather than kept per scheduler.
TEST_F(HttpTest, SequenceNumbersGrowAcrossSchedulers) {
  CHttpMgr one, two;
  FakeRequest a(&one), b(&two);
  one.Add(&a);
  two.Add(&b);
  EXPECT_EQ(b.sequence(), a.sequence() + 1);
}

// Marks request as a retry whose back-off began `ago_ms` milliseconds ago.
void DelayBy(FakeRequest& request, uint32_t ago_ms) {
  // Backdating the start of the back-off places the retry before or after its delay without the
  // test having to sleep.
  request.StartRetryDelay(platform::GetTickCount() - ago_ms);
}

// All three requests are retries whose back-off began 600 ms ago, so Add starts none of them and
// CheckRelease releases them. Each failed start is ended at once through Done, and the walk begins
// again. Block-complete becomes a success result, while already-running is passed on unchanged.
// Only fine is left running, and the two failures write two log lines.
TEST_F(HttpTest, FailedStartsAreEndedAtOnceAndTheWalkStartsOver) {
  CHttpMgr mgr;
  std::vector<std::string> journal;
  FakeRequest complete(&mgr, &journal, 0), refused(&mgr, &journal, 1), fine(&mgr, &journal, 2);
  complete.start_result = {kEtUser, kEcBlockComplete};
  refused.start_result = {kEtUser, kEcAlreadyRunning};
  for (FakeRequest* r : {&complete, &refused, &fine}) {
    DelayBy(*r, 600);
    mgr.Add(r);
  }
  EXPECT_TRUE(journal.empty());
  mgr.CheckRelease();
  EXPECT_EQ(journal,
            (std::vector<std::string>{"start 0", "done 0", "start 1", "done 1", "start 2"}));
  EXPECT_EQ(complete.dones, std::vector<ErrorPair>{ErrorPair{}});
  EXPECT_EQ(refused.dones, (std::vector<ErrorPair>{{kEtUser, kEcAlreadyRunning}}));
  EXPECT_TRUE(fine.scheduled());
  EXPECT_EQ(mgr.running(), 1);
  EXPECT_EQ(LogLinesWith(L"CHttpMgr::Schedule 有调度任务开始失败，重新调度").size(), 2u);
}

// A retry delayed 0 ms is passed over when other is added. At 400 ms CheckRelease still leaves it
// delayed, and at 501 ms the timer call releases and starts it, so the release point lies between
// those two values.
TEST_F(HttpTest, DelayedRetryWaitsForTheReleaseCheck) {
  CHttpMgr mgr;
  FakeRequest retry(&mgr), other(&mgr, nullptr, 1);
  DelayBy(retry, 0);
  mgr.Add(&retry);
  mgr.Add(&other);  // schedules, but must pass over the delayed retry
  EXPECT_EQ(retry.starts, 0);
  EXPECT_EQ(other.starts, 1);

  DelayBy(retry, 400);
  mgr.CheckRelease();
  EXPECT_EQ(retry.starts, 0);
  EXPECT_TRUE(retry.delayed());

  DelayBy(retry, 501);
  // The manager is passed as the third argument here, which is what releases the retry; the
  // inactivity tests pass it as the second.
  HttpSchedulersOnTimer(1, nullptr, &mgr);
  EXPECT_FALSE(retry.delayed());
  EXPECT_EQ(retry.starts, 1);
}

// The running count is forced to 50, above the limit of 10. The next Add notices the drift, logs
// running, max and total, recounts one running request (a), and then starts b, which gives 2.
TEST_F(HttpTest, DriftedRunningCountIsRecounted) {
  CHttpMgr mgr;
  FakeRequest a(&mgr), b(&mgr, nullptr, 1);
  mgr.Add(&a);
  mgr.set_running_for_testing(50);
  mgr.Add(&b);
  EXPECT_EQ(LogLinesWith(L"正在运行的任务数计算出错，重新计算中 running:50 max:10 total:2").size(),
            1u);
  EXPECT_EQ(mgr.running(), 2);  // a, recounted, then b started
  EXPECT_TRUE(b.scheduled());
}

// Only silent has been idle past its 1000 ms limit. Watched_ok is 200 ms into its limit, and
// unwatched has no limit, so its 100 s of silence is ignored. Tick 1 runs no inactivity check.
// Across ticks 2 and 4, silent is ended only once with the inactive error, because its Done stops
// it.
TEST_F(HttpTest, SilentRequestTimesOutOnceAndOnlyOnEvenTicks) {
  CHttpMgr mgr;
  FakeRequest silent(&mgr), watched_ok(&mgr, nullptr, 1), unwatched(&mgr, nullptr, 2);
  for (FakeRequest* r : {&silent, &watched_ok, &unwatched}) mgr.Add(r);
  const uint32_t now = platform::GetTickCount();
  silent.mutable_options().inactivity_limit_ms = 1000;
  silent.TouchAt(now - 1500);
  watched_ok.mutable_options().inactivity_limit_ms = 1000;
  watched_ok.TouchAt(now - 200);
  unwatched.TouchAt(now - 100000);  // no limit

  HttpSchedulersOnTimer(1, &mgr, nullptr);
  EXPECT_TRUE(silent.dones.empty());
  HttpSchedulersOnTimer(2, &mgr, nullptr);
  HttpSchedulersOnTimer(4, &mgr, nullptr);
  EXPECT_EQ(silent.dones, (std::vector<ErrorPair>{{kEtUser, kEcInactive}}));
  EXPECT_TRUE(watched_ok.dones.empty());
  EXPECT_TRUE(unwatched.dones.empty());
}

// Killer's Done destroys victim while CheckInactivity is still walking the two requests that both
// went past their 100 ms limit. The pass must not touch victim after that, and the registered
// count ends at 0.
TEST_F(HttpTest, InactivityPassSurvivesARequestDestroyedByAnotherOnesDone) {
  CHttpMgr mgr;
  auto victim = std::make_unique<FakeRequest>(&mgr, nullptr, 1);
  struct Killer : FakeRequest {
    using FakeRequest::FakeRequest;
    std::unique_ptr<FakeRequest>* target = nullptr;
    void Done(ErrorPair result) override {
      FakeRequest::Done(result);
      target->reset();  // the owner drops another request in its handler
    }
  } killer(&mgr);
  killer.target = &victim;
  mgr.Add(&killer);
  mgr.Add(victim.get());
  const uint32_t now = platform::GetTickCount();
  // The cast gives the braced list a single element type, FakeRequest*.
  for (FakeRequest* r : {static_cast<FakeRequest*>(&killer), victim.get()}) {
    r->mutable_options().inactivity_limit_ms = 100;
    r->TouchAt(now - 500);
  }
  mgr.CheckInactivity();
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(killer.dones.size(), 1u);
  EXPECT_EQ(mgr.registered_count(), 0u);
}

}  // namespace
