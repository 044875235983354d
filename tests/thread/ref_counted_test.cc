// Reference counting across threads, and singletons' lifetime.
#include "thread/ref_counted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "thread/singleton.h"

namespace {

struct Counted : CRefThreadSafeBase<Counted> {
  explicit Counted(std::atomic<int>* deaths) : deaths(deaths) {}
  ~Counted() override { deaths->fetch_add(1); }
  std::atomic<int>* deaths;
};

TEST(RefCountedTest, ObjectLivesExactlyAsLongAsItsLastPointer) {
  std::atomic<int> deaths{0};
  auto* raw = new Counted(&deaths);
  EXPECT_EQ(raw->RefCount(), 0);
  {
    CRefPtr<Counted> a(raw);
    EXPECT_EQ(raw->RefCount(), 1);
    CRefPtr<Counted> b = a;
    CRefPtr<Counted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(raw->RefCount(), 2);
    a = nullptr;
    EXPECT_EQ(deaths.load(), 0);
  }
  EXPECT_EQ(deaths.load(), 1);
}

TEST(RefCountedTest, AssigningTheHeldObjectAgainKeepsItAlive) {
  std::atomic<int> deaths{0};
  CRefPtr<Counted> p(new Counted(&deaths));
  p = p.get();  // the new reference is taken before the old one goes
  const CRefPtr<Counted>& same = p;
  p = same;
  EXPECT_EQ(deaths.load(), 0);
  EXPECT_EQ(p->RefCount(), 1);
  CRefPtr<Counted> q(new Counted(&deaths));
  p = q;  // releases the first object
  EXPECT_EQ(deaths.load(), 1);
  EXPECT_EQ(q->RefCount(), 2);
}

TEST(RefCountedTest, CountsStayExactUnderConcurrentCopies) {
  std::atomic<int> deaths{0};
  CRefPtr<Counted> shared(new Counted(&deaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 100000; ++i) {
        CRefPtr<Counted> copy = shared;
        CRefPtr<Counted> another(copy.get());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->RefCount(), 1);
  EXPECT_EQ(deaths.load(), 0);
  shared = nullptr;
  EXPECT_EQ(deaths.load(), 1);
}

// Singletons report their destruction on stderr, so a child process shows the exit order.
struct First : CSingleton<First> {
  First() { std::fprintf(stderr, "built First\n"); }
  ~First() { std::fprintf(stderr, "destroyed First\n"); }
  int value = 1;
};

struct Second {
  Second() : first(First::GetInstance()) {}
  // Uses the singleton built before it: still alive because destruction is reversed.
  ~Second() { std::fprintf(stderr, "destroyed Second (First=%d)\n", first->value); }
  First* first;
};

TEST(SingletonTest, OneInstanceDestroyedAtExitInReverseOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests leave threads behind
  EXPECT_EQ(First::GetInstance(), CSingleton<First>::GetInstance());
  EXPECT_EXIT(
      {
        CSingleton<Second>::GetInstance();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "destroyed Second \\(First=1\\)\n+destroyed First");
}

}  // namespace
