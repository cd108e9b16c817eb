/*
 * Checks that EventQueue runs its work in order on one thread, either one it starts or one lent to
 * it through run(), and that timers and descriptor watches can be attached to it. Tests hand
 * lambdas to the queue and wait for a promise, a counter or a sync call. An empty sync serves as a
 * barrier: work queued before it has finished when it returns. After a cancel that barrier must
 * come before the callback's locals go away.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/EventLoop.hpp"

namespace tunelark::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SerialQueueTest : public testing::Test {
 protected:
  // Gives each test a queue with a thread of its own; the main loop test serves its queue with
  // run() instead.
  void SetUp() override { queue.startThread(); }
  EventQueue queue{"test.serial"};
};

TEST_F(SerialQueueTest, RunsTasksOneAtATimeInOrderOnItsOwnThread) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  std::thread::id seen;
  for (int i = 0; i < 1000; ++i) {
    queue.async([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means that another task
      // is still inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      seen = std::this_thread::get_id();
      running.fetch_sub(1);
    });
  }
  // Makes the plain variables above fit to read from this thread: all thousand tasks are over by
  // then.
  queue.sync([] {});
  ASSERT_EQ(order.size(), 1000U);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_NE(seen, std::this_thread::get_id());
}

TEST_F(SerialQueueTest, SyncWaitsAndMayNestOnItsOwnQueue) {
  int value = 0;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { value = 42; });  // would deadlock if not run inline
  });
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(queue.isCurrent());
}

TEST_F(SerialQueueTest, AfterWaitsAtLeastItsDelay) {
  std::promise<Clock::time_point> fired;
  // Taken before the delay is set, so the measured time cannot come out shorter than the real
  // wait.
  const auto start = Clock::now();
  queue.after(50ms, [&] { fired.set_value(Clock::now()); });
  auto future = fired.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_GE(future.get() - start, 50ms);
}

TEST_F(SerialQueueTest, RepeatingTimerTicksOnTheQueueUntilCancelled) {
  std::atomic<int> ticks{0};
  std::atomic<bool> offQueue{false};
  const auto start = Clock::now();
  std::promise<Clock::time_point> first;
  // The first tick is due after 30 ms and later ones every 10 ms. Only the first may set the
  // promise, as a second set_value would throw.
  RepeatingTimer timer(queue, 30ms, 10ms, 0ms, [&] {
    if (!queue.isCurrent()) offQueue = true;
    if (ticks.fetch_add(1) == 0) first.set_value(Clock::now());
  });
  auto firstTick = first.get_future();
  ASSERT_EQ(firstTick.wait_for(5s), std::future_status::ready);
  EXPECT_GE(firstTick.get() - start, 30ms);
  while (ticks < 5) std::this_thread::sleep_for(5ms);
  timer.cancel();
  // A tick may be under way during the cancel; this waits it out, so the count read next is final.
  // The 50 ms pause then leaves room for about five more ticks if the timer still ran.
  queue.sync([] {});
  const int stopped = ticks;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, stopped);
  EXPECT_FALSE(offQueue);
}

// Deadlines that pass while the queue is busy make one late call, not a burst of made-up
// ones; later ticks stay on the grid.
TEST_F(SerialQueueTest, RepeatingTimerCoalescesTicksMissedWhileTheQueueIsBusy) {
  std::promise<Clock::time_point> stallEnded;
  // Queued ahead of the timer, so the deadlines at 10, 20 and so on up to about 100 ms pass while
  // the queue is blocked.
  queue.async([&] {
    std::this_thread::sleep_for(100ms);
    stallEnded.set_value(Clock::now());
  });
  std::mutex lock;
  std::vector<Clock::time_point> calls;
  RepeatingTimer timer(queue, 10ms, 10ms, 0ms, [&] {
    const std::lock_guard hold(lock);
    calls.push_back(Clock::now());
  });
  const auto end = stallEnded.get_future().get();
  // Ten deadlines passed during the stall; wait for a few more grid ticks.
  for (;;) {
    // Sleeping before the lock is taken leaves the callback free to add its entry.
    std::this_thread::sleep_for(5ms);
    const std::lock_guard hold(lock);
    if (calls.size() >= 3) break;
  }
  timer.cancel();
  queue.sync([] {});
  const std::lock_guard hold(lock);
  ASSERT_GE(calls.size(), 3U);
  EXPECT_GE(calls[0], end);
  // Within 25 ms of the stall: the late call and at most three grid ticks.
  const auto early = std::count_if(calls.begin(), calls.end(),
                                   [&](Clock::time_point at) { return at - end < 25ms; });
  EXPECT_LE(early, 4);
}

TEST_F(SerialQueueTest, ReadableWatchCallsOnTheQueueForEachArrival) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::mutex lock;
  std::string got;
  std::promise<void> done;
  ReadableWatch watch(queue, fds[0], [&] {
    char chunk[64];
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    const std::lock_guard hold(lock);
    if (n > 0) got.append(chunk, n);
    if (got == "abcdef") done.set_value();
  });
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  // Gives the first three bytes time to be read on their own. Should both writes be read together,
  // the text still matches once.
  std::this_thread::sleep_for(10ms);
  ASSERT_EQ(write(fds[1], "def", 3), 3);
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  // The callback reads from fds[0], so the watch is cancelled and the queue drained before that
  // descriptor is closed.
  watch.cancel();
  queue.sync([] {});
  close(fds[1]);
  close(fds[0]);
}

TEST(MainLoopTest, RunServesTheCallingThreadUntilStopped) {
  EventQueue loop("test.main");
  std::thread::id ranOn;
  std::thread other([&] {
    // This may be queued before run() has begun, and the queue must keep it until then.
    loop.async([&] {
      ranOn = std::this_thread::get_id();
      EXPECT_TRUE(loop.isCurrent());
    });
    // stop() is called from inside the loop and later than the first task, so ranOn is set before
    // run() returns.
    loop.after(20ms, [&] { loop.stop(); });
  });
  loop.run();
  other.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tunelark::platform
