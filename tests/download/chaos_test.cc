// Downloads from three sources that each answer a random share of requests wrongly (short
// bodies with and without a length, resets, a byte too many, 200 to a range, 503, slow
// answers), resumed run after run: every run either fails without leaving a target or ends
// with the exact file, and the download converges.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "download/download_constants.h"
#include "platform/clock.h"
#include "tests/download/engine_fixture.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/misbehaving_server.h"

namespace dltest {
namespace {

namespace fs = std::filesystem;
constexpr int64_t B = download::kHttpBlockSize;
// Runs allowed before a download must have converged; a run that loses every source ends
// after the no-source wait, so each one is short under the test time scale.
constexpr int kMaxRuns = 40;
// Share of requests each source answers wrongly: most blocks see at least one fault, and every
// source is dropped now and then, so downloads resume across runs.
constexpr char kFaultShare[] = "0.6";

using ChaosTest = EngineTest;

TEST_F(ChaosTest, ChaoticSourcesConvergeToTheExactFileAndNeverToAWrongOne) {
  platform::SetTimeScaleForTesting(10);  // the 10 s no-source wait passes in 1 s
  mdtest::MisbehavingServer domain("127.0.0.1");
  mdtest::MisbehavingServer second("127.0.0.2", domain.port());
  mdtest::MisbehavingServer third("127.0.0.3", domain.port());
  const int64_t size = 8 * B + 777;
  constexpr uint64_t kContentSeed = 5;
  for (int chaos = 1; chaos <= 4; ++chaos) {
    const std::string name = "chaos" + std::to_string(chaos) + ".bin";
    DownloadRequest request =
        Request(domain.Url("/random/pkg" + std::to_string(chaos) + "?size=" + std::to_string(size) +
                           "&seed=" + std::to_string(kContentSeed) +
                           "&chaos=" + std::to_string(chaos) + "&p=" + kFaultShare),
                name, size);
    request.ip_list = L"127.0.0.2;127.0.0.3";
    int runs = 0;
    bool complete = false;
    while (!complete && runs < kMaxRuns) {
      ++runs;
      const Result r = Run(request, 120000);
      ASSERT_TRUE(r.done) << name << " run " << runs;
      complete = r.et == 0 && r.ec == 0;
      if (complete) {
        EXPECT_EQ(mdtest::FirstMismatch(HostPath(name), size, kContentSeed), -1)
            << name << " ended in a wrong file on run " << runs;
      } else {
        EXPECT_FALSE(fs::exists(HostPath(name)))
            << name << " failed with (" << r.et << ", " << r.ec << ") but left a target";
      }
    }
    EXPECT_TRUE(complete) << name << " did not converge in " << kMaxRuns << " runs";
    std::cout << name << ": complete after " << runs << " run(s)" << std::endl;
  }
  size_t misbehaved = 0, total = 0;
  for (const auto* server : {&domain, &second, &third}) {
    for (const auto& request : server->Requests()) {
      ++total;
      misbehaved += request.misbehaved ? 1 : 0;
    }
  }
  std::cout << misbehaved << " of " << total << " requests answered wrongly" << std::endl;
  EXPECT_GT(misbehaved, 0u);
}

}  // namespace
}  // namespace dltest
