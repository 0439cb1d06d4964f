#include "velto_base/thread/worker.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_base::thread {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(WorkerThread, StopsAWorkerWaitingBetweenRoundsWithoutWaitingOutItsPeriod) {
  std::atomic<int> rounds{0};
  auto w = WorkerHandle::spawn("velto-meeting-phase-meter", [&](WorkerControl& c) {
    do {
      ++rounds;
    } while (!c.wait_for(hours(1)));
  });
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(w->running());
  stop_worker_thread(*w);
  EXPECT_FALSE(w->running());
  EXPECT_GE(rounds.load(), 1);
  stop_worker_thread(*w);  // a second stop is harmless
}

TEST(WorkerThread, ReleasingTheHandleStopsTheWorkerAndDiscardsItsPanic) {
  std::atomic<bool> ended{false};
  {
    auto w = WorkerHandle::spawn("velto-local-llm-watch", [&](WorkerControl& c) {
      while (!c.wait_for(hours(1))) {
      }
      ended = true;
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
  auto w = WorkerHandle::spawn("velto-stuck-worker", [r = release.get_future().share(), &finished](WorkerControl&) {
    r.wait();  // ignores the stop flag, like a thread blocked in a driver
    finished.set_value();
  });
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(stop_worker_thread_within(*w, milliseconds(5)));
  EXPECT_FALSE(w->running());
  auto events = sink.find("a worker thread did not stop in time; detaching it so the stop sequence continues");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("thread"), "velto-stuck-worker");
  release.set_value();
  finished_f.wait();
}

TEST(WorkerThread, AWorkerThatStopsInTimeIsJoined) {
  auto w = WorkerHandle::spawn("velto-quick", [](WorkerControl& c) {
    while (!c.wait_for(hours(1))) {
    }
  });
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(stop_worker_thread_within(*w, std::chrono::minutes(1)));
}

TEST(WorkerThread, WakeRunsAnotherRoundWithoutStopping) {
  std::promise<void> second_round;
  auto second = second_round.get_future();
  auto w = WorkerHandle::spawn("velto-woken", [&](WorkerControl& c) {
    int rounds = 0;
    do {
      if (++rounds == 2) second_round.set_value();
    } while (!c.wait_for(hours(1)));
  });
  ASSERT_TRUE(w.has_value());
  w->control().wake();
  second.wait();
  EXPECT_FALSE(w->control().stop_requested());
}

}  // namespace
}  // namespace velto_base::thread
