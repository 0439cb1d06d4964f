/*
 * Drives LogWriter through an output whose writes can be made to block, so a test knows what the
 * queue holds before it checks it. Test and writer thread meet in one Recorded, under its mutex
 * and condition variable. A test that holds the output releases it before stopping the writer,
 * since the queued lines can't go out while a write is stuck.
 */
#include "velto_base/logging/writer.hpp"

#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_base/logging/setup.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_base::logging {
namespace {

// Records what the writer thread puts out; while held, the first write waits until released.
struct Recorded {
  sync::Mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines VELTO_GUARDED_BY(mutex);
  int flushes VELTO_GUARDED_BY(mutex) = 0;
  bool held VELTO_GUARDED_BY(mutex) = false;
  // Set by the first write and never cleared: it tells that a write has begun, not that one is
  // under way.
  bool writing VELTO_GUARDED_BY(mutex) = false;

  void hold() {
    sync::LockGuard lock(mutex);
    held = true;
  }
  void release() {
    {
      sync::LockGuard lock(mutex);
      held = false;
    }
    changed.notify_all();
  }
  void wait_until_writing() {
    sync::UniqueLock lock(mutex);
    while (!writing) lock.wait(changed);
  }
};

class RecordingOutput final : public LineOutput {
 public:
  explicit RecordingOutput(Recorded& r) : r_(r) {}
  void write(std::string_view line) override {
    sync::UniqueLock lock(r_.mutex);
    r_.writing = true;
    // Wakes wait_until_writing before the hold is checked; the wait below gives the mutex back, so
    // the test goes on while this write is stuck.
    r_.changed.notify_all();
    while (r_.held) lock.wait(r_.changed);
    r_.lines.emplace_back(line);
  }
  void flush() override {
    {
      sync::LockGuard lock(r_.mutex);
      ++r_.flushes;
    }
    r_.changed.notify_all();
  }

 private:
  // Must outlive the writer, so the tests declare their Recorded first and it is destroyed last.
  Recorded& r_;
};

TEST(LogWriter, ReservesOnlyWhatItHolds) {
  Recorded r;
  r.hold();
  LogWriter writer(std::make_unique<RecordingOutput>(r), kLogQueueLines);
  EXPECT_EQ(writer.reserved_lines(), 0u);
  for (int i = 0; i < 3; ++i) writer.push("line\n", false);
  // Far below the limit passed in: storage grows with the lines queued.
  EXPECT_LT(writer.reserved_lines(), 16u);
  r.release();
}

TEST(LogWriter, AFullQueueDropsTheNewLinesAndCountsThem) {
  Recorded r;
  r.hold();
  LogWriter writer(std::make_unique<RecordingOutput>(r), 3);
  ASSERT_TRUE(writer.push("taken\n", false));
  r.wait_until_writing();  // the writer holds "taken" and waits: the queue is empty again
  // Without the wait above, "taken" could still fill one of the three places and "c" would be
  // refused.
  for (const char* line : {"a\n", "b\n", "c\n"}) EXPECT_TRUE(writer.push(line, false));
  EXPECT_FALSE(writer.push("over 1\n", true));
  EXPECT_FALSE(writer.push("over 2\n", false));
  EXPECT_EQ(writer.dropped(), 2u);
  r.release();
  writer.stop();
  sync::LockGuard lock(r.mutex);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"taken\n", "a\n", "b\n", "c\n"}));
}

TEST(LogWriter, AWarningIsFlushedWithoutWaitingForStop) {
  Recorded r;
  LogWriter writer(std::make_unique<RecordingOutput>(r), kLogQueueLines);
  writer.push("info\n", false);
  writer.push("warn\n", true);
  sync::UniqueLock lock(r.mutex);
  while (r.flushes == 0) lock.wait(r.changed);
  // A flush after "info" alone would end the wait early and fail here.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"info\n", "warn\n"}));
}

TEST(LogWriter, StoppingWritesEverythingQueuedThenFlushesAndDropsLaterLines) {
  Recorded r;
  r.hold();
  LogWriter writer(std::make_unique<RecordingOutput>(r), kLogQueueLines);
  std::vector<std::string> sent;
  for (int i = 0; i < 1000; ++i) {
    sent.push_back("line " + std::to_string(i) + "\n");
    ASSERT_TRUE(writer.push(sent.back(), false));
  }
  r.release();
  writer.stop();
  EXPECT_FALSE(writer.push("after\n", false));
  EXPECT_EQ(writer.dropped(), 1u);
  sync::LockGuard lock(r.mutex);
  EXPECT_EQ(r.lines, sent);
  EXPECT_GE(r.flushes, 1);
}

}  // namespace
}  // namespace velto_base::logging
