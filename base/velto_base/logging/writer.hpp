#pragma once
// The file writer's queue and thread: callers hand over formatted lines and go on at once;
// the "velto-log-writer" thread writes them out. The queue holds at most a fixed number of
// lines and allocates only for the lines it holds, so a large bound costs nothing at start-up.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/sync/thread_safety.hpp"

namespace velto_base::logging {

// Where the writer thread puts the lines; only that thread calls it.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void write(std::string_view line) = 0;
  virtual void flush() = 0;
};

class LogWriter {
 public:
  LogWriter(std::unique_ptr<LineOutput> output, std::size_t capacity);
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
  // Stops like stop().
  ~LogWriter();

  // Queues the line, to be flushed out with what came before it when `flush` is set. A full
  // queue (or a stopped writer) drops the line and counts it: the caller never waits.
  bool push(std::string line, bool flush);
  // Writes everything queued, flushes the output and ends the thread. Later lines are dropped.
  void stop();

  std::uint64_t dropped() const;
  // Line slots the queue has allocated: grows with what is queued, not with the bound.
  std::size_t reserved_lines() const;

 private:
  struct Line {
    std::string text;
    bool flush;
  };
  void run();

  const std::size_t capacity_;
  std::unique_ptr<LineOutput> output_;
  mutable sync::Mutex mutex_;
  std::condition_variable wake_;
  std::vector<Line> queued_ VELTO_GUARDED_BY(mutex_);
  bool stopping_ VELTO_GUARDED_BY(mutex_) = false;
  std::uint64_t dropped_ VELTO_GUARDED_BY(mutex_) = 0;
  std::thread thread_;
};

}  // namespace velto_base::logging
