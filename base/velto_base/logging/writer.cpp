/*
 * Passes lines from any number of logging threads to one writer thread through a bounded vector.
 * run() swaps the whole queue out under the mutex and writes it with the mutex released, so slow
 * output does not hold up push().
 */
#include "velto_base/logging/writer.hpp"

#include <utility>

#include "velto_base/thread_name/thread_name.hpp"

namespace velto_base::logging {
namespace {
// A batch buffer that grew this large in a burst is given back once written.
constexpr std::size_t kKeptBatchLines = 4096;
}  // namespace

LogWriter::LogWriter(std::unique_ptr<LineOutput> output, std::size_t capacity)
    : capacity_(capacity), output_(std::move(output)) {
  thread_ = std::thread([this] {
    thread_name::set_current_thread_name("velto-log-writer");
    run();
  });
}

LogWriter::~LogWriter() { stop(); }

bool LogWriter::push(std::string line, bool flush) {
  {
    sync::LockGuard lock(mutex_);
    // Only lines still waiting count against the capacity; a batch already taken by the writer
    // does not.
    if (stopping_ || queued_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queued_.push_back(Line{std::move(line), flush});
  }
  wake_.notify_one();
  return true;
}

void LogWriter::stop() {
  {
    sync::LockGuard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t LogWriter::dropped() const {
  sync::LockGuard lock(mutex_);
  return dropped_;
}

std::size_t LogWriter::reserved_lines() const {
  sync::LockGuard lock(mutex_);
  return queued_.capacity();
}

void LogWriter::run() {
  std::vector<Line> batch;
  for (;;) {
    bool last = false;
    {
      sync::UniqueLock lock(mutex_);
      while (queued_.empty() && !stopping_) lock.wait(wake_);
      // The queue gets the emptied batch buffer in return, so the two buffers are reused in turn.
      batch.swap(queued_);
      // Stopping with three lines queued takes two rounds: the first writes them, the second finds
      // nothing and ends.
      last = stopping_ && batch.empty();
    }
    if (last) break;
    bool flush = false;
    for (const Line& line : batch) {
      output_->write(line.text);
      flush = flush || line.flush;
    }
    if (flush) output_->flush();
    batch.clear();
    // clear() keeps the memory; swapping with a new vector releases it.
    if (batch.capacity() > kKeptBatchLines) std::vector<Line>().swap(batch);
  }
  output_->flush();
}

}  // namespace velto_base::logging
