/*
 * Drives Worker through its ways of ending: stop, join, deadline, detach and release of the
 * handle. Looping bodies wait an hour per round, so a test that finishes quickly shows that the
 * stop or wake ended the wait, not the timeout. Results arrive as an outcome or in captured
 * locals, read after the thread has ended or signalled a promise.
 */
#include "velto_base/thread/worker.hpp"

#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_base::thread {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(WorkerThread, StopsAWorkerWaitingBetweenRoundsWithoutWaitingOutItsPeriod) {
  std::atomic<int> rounds{0};
  auto w = Worker<>::spawn("velto-meeting-phase-meter", [&](WorkerControl& c) {
    // The round comes before the first look at the stop, so the count reaches 1 even if stop() is
    // called before the body starts.
    do {
      ++rounds;
    } while (!c.wait_for(hours(1)));
  });
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(w->joinable());
  w->stop();
  EXPECT_FALSE(w->joinable());
  EXPECT_GE(rounds.load(), 1);
  w->stop();  // a second stop is harmless
}

TEST(WorkerThread, HandsTheBodysReportToTheJoiner) {
  auto w = Worker<int>::spawn("velto-reporter", [](WorkerControl& c) {
    int rounds = 0;
    do {
      ++rounds;
    } while (!c.wait_for(hours(1)));
    return rounds;
  });
  ASSERT_TRUE(w.has_value());
  // join() does not ask for a stop itself; without this line the body would keep looping and the
  // join would not return.
  w->request_stop();
  auto outcome = w->join();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_GE(*outcome, 1);
}

TEST(WorkerThread, APanicReachesTheJoinerAsText) {
  // The return type is spelled out because a lambda that only throws would deduce void and take
  // the branch for bodies without a report.
  auto w = Worker<int>::spawn("velto-panicking", [](WorkerControl&) -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(w.has_value());
  auto outcome = w->join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "boom");
}

TEST(WorkerThread, ReleasingTheHandleStopsTheWorkerAndDiscardsItsPanic) {
  std::atomic<bool> ended{false};
  {
    auto w = Worker<>::spawn("velto-local-llm-watch", [&](WorkerControl& c) {
      while (!c.wait_for(hours(1))) {
      }
      ended = true;
      // Thrown after the flag is set; the destructor's stop() drops the join result, so nothing
      // reaches the test.
      throw std::runtime_error("late failure");
    });
    ASSERT_TRUE(w.has_value());
  }
  EXPECT_TRUE(ended.load());
}

TEST(WorkerThread, AWorkerThatDoesNotStopInTimeIsDetached) {
  logging::CaptureSink sink;
  std::promise<void> release;
  std::promise<void> finished;
  auto finished_f = finished.get_future();
  auto w = Worker<>::spawn("velto-stuck-worker", [r = release.get_future().share(), &finished](WorkerControl&) {
    r.wait();  // ignores the stop token, like a thread blocked in a driver
    finished.set_value();
  });
  ASSERT_TRUE(w.has_value());
  // The body cannot end before `release` is fulfilled further down, so the deadline is sure to
  // pass.
  EXPECT_FALSE(w->stop_within(milliseconds(5)).has_value());
  EXPECT_FALSE(w->joinable());
  auto events = sink.find("a worker thread did not stop in time; detaching it so the stop sequence continues");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("thread"), "velto-stuck-worker");
  release.set_value();
  // The detached body still uses `finished` on this stack, so wait for its signal before
  // returning.
  finished_f.wait();
}

TEST(WorkerThread, AWorkerThatStopsInTimeIsJoinedWithItsReport) {
  auto w = Worker<std::string>::spawn("velto-quick", [](WorkerControl& c) {
    while (!c.wait_for(hours(1))) {
    }
    return std::string("stopped");
  });
  ASSERT_TRUE(w.has_value());
  auto outcome = w->stop_within(std::chrono::minutes(1));
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value());
  // The first star opens the optional (ended in time), the second the expected (report and not a
  // panic).
  EXPECT_EQ(**outcome, "stopped");
}

TEST(WorkerThread, WakeRunsAnotherRoundWithoutStopping) {
  std::promise<void> second_round;
  auto second = second_round.get_future();
  std::atomic<bool> stop_seen{false};
  auto w = Worker<>::spawn("velto-woken", [&](WorkerControl& c) {
    int rounds = 0;
    do {
      if (++rounds == 2) {
        stop_seen = c.stop_requested();
        second_round.set_value();
      }
    } while (!c.wait_for(hours(1)));
  });
  ASSERT_TRUE(w.has_value());
  // May come before the worker's first wait; the kept flag then makes that wait return at once,
  // and round 2 still happens.
  w->wake();
  second.wait();
  EXPECT_FALSE(stop_seen.load());
}

}  // namespace
}  // namespace velto_base::thread
