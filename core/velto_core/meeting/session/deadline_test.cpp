/*
 * Checks the deadline arithmetic, the polling join and the lease keeper on real threads with a
 * manual clock. Gates decide when a worker may end, while the clock moves by pauses or explicit
 * advances, so budgets of seconds or hours need no real waiting of that length. Tests that time a
 * worker out open its gate afterwards, so the thread can still end.
 */
#include "velto_core/meeting/session/deadline.hpp"

#include <future>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::ManualJoin;
namespace vthread = velto_base::thread;

// Spins until the thread reports finished, so the caller's first poll is certain to find it ended.
vthread::Thread finished_thread() {
  auto t = vthread::spawn("velto-test-done", [] {});
  while (!t->finished()) std::this_thread::yield();
  return std::move(*t);
}

// The thread keeps its own reference to the gate, so the gate lives as long as something may wait
// on it.
vthread::Thread gated_thread(std::shared_ptr<Gate> gate) { return *vthread::spawn("velto-test-gated", [gate] { gate->wait(); }); }

TEST(WorkerDeadline, AFinishedWorkerIsJoinedOnTheFirstPollEvenWithAZeroBudget) {
  ManualJoin join;
  auto t = finished_thread();
  EXPECT_EQ(wait_worker_deadline(t, 0s, join.join()), WorkerJoin::Joined);
  // No pause shows that the finished check comes before the deadline check; the other order would
  // time this worker out.
  EXPECT_EQ(join.pauses.load(), 0u);
}

TEST(WorkerDeadline, ZeroBudgetTimesAnUnfinishedWorkerOutAtOnceAndLogsIt) {
  velto_base::logging::CaptureSink logs;
  ManualJoin join;
  auto gate = std::make_shared<Gate>();
  auto t = gated_thread(gate);
  EXPECT_EQ(wait_worker_deadline(t, 0s, join.join()), WorkerJoin::TimedOut);
  // A timeout leaves the handle joinable: detaching is the caller's part, and this test joins
  // instead.
  EXPECT_TRUE(t.joinable());
  auto line = logs.find("a meeting worker thread did not stop in time; detaching it so the stop sequence continues");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].field("waited_ms"), "0");
  gate->release();
  (void)t.join();
}

TEST(WorkerDeadline, ASuspendDuringTheWaitMovesTheDeadline) {
  // A 10 s suspend in the middle of a 2 s wait: the worker finishing 1 s of waiting later
  // is still joined.
  ManualJoin join;
  auto gate = std::make_shared<Gate>();
  auto t = gated_thread(gate);
  join.on_pause = [&](std::uint64_t n) {
    // Pauses of 2 ms put this at 0.2 s of waiting. The jump takes the clock past the original 2 s
    // deadline, so the wait goes on only because the deadline moves with it.
    if (n == 100) join.clock.advance(10s);
    // Pause 600 is 1.2 s of waiting without the jump, which leaves 0.8 s of budget for the worker
    // to be seen as finished.
    if (n == 600) gate->release();
  };
  EXPECT_EQ(wait_worker_deadline(t, 2s, join.join()), WorkerJoin::Joined);
}

TEST(WorkerDeadline, OnlyGapsOfASecondOrMoreMoveTheDeadline) {
  struct Case {
    std::chrono::milliseconds gap;
    bool moved;
  };
  // The two cases sit on either side of the threshold, and 1000 ms itself counts as a suspend.
  // Both polls find the 2 s deadline open: 0.9 s against 2 s, and 1 s against 3 s.
  for (auto c : {Case{900ms, false}, Case{1000ms, true}}) {
    ManualJoin join;
    auto clock = join.join();
    auto d = worker_deadline_new(clock, 2s);
    const auto before = d.deadline;
    join.clock.advance(c.gap);
    EXPECT_TRUE(deadline_still_open(d, clock));
    EXPECT_EQ(d.deadline - before, c.moved ? std::chrono::nanoseconds(c.gap) : 0ns) << c.gap.count();
  }
}

TEST(WorkerDeadline, TwoWorkersShareOneBudget) {
  ManualJoin join;
  auto clock = join.join();
  auto gate = std::make_shared<Gate>();
  auto first = gated_thread(gate);
  auto second = gated_thread(gate);
  // One deadline is passed to both joins. The first uses it up in 2 ms pauses, so the second gets
  // its finished check and then times out.
  auto d = worker_deadline_new(clock, 100ms);
  EXPECT_EQ(poll_join_worker(first, d, clock), WorkerJoin::TimedOut);
  const auto polls = join.pauses.load();
  EXPECT_EQ(poll_join_worker(second, d, clock), WorkerJoin::TimedOut);
  EXPECT_EQ(join.pauses.load(), polls);  // one poll, no pause
  gate->release();
  (void)first.join();
  (void)second.join();
}

TEST(WorkerDeadline, APanickingWorkerLogsOnePanicAndNoTimeout) {
  velto_base::logging::CaptureSink logs;
  ManualJoin join;
  auto t = *vthread::spawn("velto-test-throw", [] { throw std::runtime_error("boom"); });
  EXPECT_EQ(wait_worker_deadline(t, 2s, join.join()), WorkerJoin::Panicked);
  EXPECT_EQ(logs.find("a meeting worker thread panicked").size(), 1u);
  // The wait logs a timeout only for TimedOut, so a worker that threw must not produce that line
  // as well.
  EXPECT_FALSE(logs.contains("a meeting worker thread did not stop in time; detaching it so the stop sequence continues"));
}

TEST(LeaseKeeper, JoinsEveryLateFeedInOrderThenClearsTheClaim) {
  ManualJoin join;
  auto claim = std::make_shared<std::atomic<bool>>(true);
  auto keepers = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::array<std::shared_ptr<Gate>, 3> gates{std::make_shared<Gate>(), std::make_shared<Gate>(), std::make_shared<Gate>()};
  std::vector<FeedWorker> late;
  for (int i = 0; i < 3; ++i) {
    late.push_back(*FeedWorker::spawn("velto-test-feed", [gate = gates[i], i](vthread::WorkerControl&) {
      gate->wait();
      // The failure in the middle shows that a feed ending in an exception does not stop the
      // keeper from going on to the third.
      if (i == 1) throw std::runtime_error("the second feed failed");
      return AsrFeedReport{};
    }));
  }
  // The first two end before the keeper starts; its first pause is its wait for the third.
  gates[0]->release();
  gates[1]->release();
  ASSERT_TRUE(velto_base::testing::eventually([&] { return late[0].finished() && late[1].finished(); }));
  std::promise<void> waiting_for_third;
  join.on_pause = [&](std::uint64_t n) {
    // Limited to the first pause because a promise throws when its value is set twice.
    if (n == 1) waiting_for_third.set_value();
  };
  // The manual clock runs as fast as the keeper polls, so a short budget could be gone before the
  // third gate opens; an hour leaves ample room.
  auto keeper = spawn_lease_keeper(std::move(late), EngineLease(claim), keepers, std::chrono::hours(1), join.join());
  ASSERT_TRUE(keeper);
  // Holds without waiting for the thread, since the count is raised before the spawn and the third
  // feed keeps the keeper running.
  EXPECT_EQ(keepers->load(), 1u);
  waiting_for_third.get_future().wait();
  EXPECT_TRUE(claim->load());  // the third still runs
  gates[2]->release();
  EXPECT_TRUE(keeper->join());
  EXPECT_FALSE(claim->load());
  EXPECT_EQ(keepers->load(), 0u);
}

// A feed that never comes back from the recogniser does not keep the engine: at the end of its
// budget the keeper gives the claim back, says so, and leaves the feed to end alone.
TEST(LeaseKeeper, GivesTheEngineBackAtItsBudgetWithoutAFeedThatNeverEnds) {
  velto_base::logging::CaptureSink logs;
  ManualJoin join;
  auto claim = std::make_shared<std::atomic<bool>>(true);
  auto keepers = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto gate = std::make_shared<Gate>();
  std::vector<FeedWorker> late;
  late.push_back(*FeedWorker::spawn("velto-meeting-asr-mic", [gate](vthread::WorkerControl&) {
    gate->wait();
    return AsrFeedReport{};
  }));
  // The gate stays shut, so the keeper polls through 15 s of manual time, 7500 pauses of 2 ms,
  // before it gives up the feed.
  auto keeper = spawn_lease_keeper(std::move(late), EngineLease(claim), keepers, 15s, join.join());
  ASSERT_TRUE(keeper);
  EXPECT_TRUE(keeper->join());
  EXPECT_FALSE(claim->load());
  EXPECT_EQ(keepers->load(), 0u);
  const auto left = logs.find(
      "a meeting ASR feed did not end within the lease keeper's budget; the speech engine is given back and the feed is left to end alone");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].field("thread"), "velto-meeting-asr-mic");
  EXPECT_EQ(left[0].field("waited_ms"), "15000");
  // The detached feed still waits on the gate; opening it lets that thread end.
  gate->release();
}

}  // namespace
}  // namespace velto_core::meeting::session
