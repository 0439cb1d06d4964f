/*
 * Sends each event first, unfiltered, to the registered capture sinks and then, if the active
 * filter and the logger's level let it pass, as one text line to spdlog's default logger. Sinks
 * enter and leave a process-wide list in their constructor and destructor. event() holds the
 * list's mutex while it pushes, and push() takes the sink's own mutex, so code holding a sink's
 * mutex must not log.
 */
#include "velto_base/logging/log.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <spdlog/spdlog.h>

#include "velto_base/logging/filter.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread_name/thread_name.hpp"

namespace velto_base::logging {
namespace {

struct SinkList {
  sync::Mutex mutex;
  std::vector<CaptureSink*> sinks VELTO_GUARDED_BY(mutex);
};
SinkList& sink_list() {
  static SinkList list;
  return list;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// spdlog makes its registry on first use, and its lock-free fast path lives in the
// uninstrumented library: make it here, before any thread starts, so that every thread plainly
// sees it made (and ThreadSanitizer does too).
[[maybe_unused]] const auto* const kRegistryMadeEarly = spdlog::default_logger_raw();

}  // namespace

std::string Event::field(std::string_view key) const {
  // The first match wins: with a=1 and a=2, field("a") gives "1". A field with an empty value
  // looks the same as a missing one.
  for (const auto& f : fields) {
    if (f.key == key) return f.value;
  }
  return {};
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  {
    auto& list = sink_list();
    sync::LockGuard lock(list.mutex);
    if (!list.sinks.empty()) {
      Event e{level, std::string(target), std::string(message), std::vector<Field>(fields),
              std::string(thread_name::current_thread_name())};
      for (auto* sink : list.sinks) sink->push(e);
    }
  }
  // Checked only after the sinks were served, so a capture sink also sees events that the filter
  // drops.
  if (!active_filter().enabled(target, level)) return;
  auto lvl = to_spdlog(level);
  auto logger = spdlog::default_logger_raw();
  if (!logger->should_log(lvl)) return;
  fmt::memory_buffer buf;
  fmt::format_to(std::back_inserter(buf), "{}: {}", target, message);
  for (const auto& f : fields) fmt::format_to(std::back_inserter(buf), " {}={}", f.key, f.value);
  // Passed as finished text and not as a format string, so braces in a message or value are
  // written as they stand.
  logger->log(lvl, std::string_view(buf.data(), buf.size()));
}

struct CaptureSink::State {
  mutable sync::Mutex mutex;
  std::vector<Event> events VELTO_GUARDED_BY(mutex);
  mutable std::condition_variable logged;
};

CaptureSink::CaptureSink() : state_(new State) {
  auto& list = sink_list();
  sync::LockGuard lock(list.mutex);
  list.sinks.push_back(this);
}

CaptureSink::~CaptureSink() {
  {
    auto& list = sink_list();
    sync::LockGuard lock(list.mutex);
    std::erase(list.sinks, this);
  }
  // Once the sink is off the list no push() from event() can still be running on it, because
  // event() pushes under the mutex taken above. Only then may the state go.
  delete state_;
}

void CaptureSink::push(Event e) {
  sync::LockGuard lock(state_->mutex);
  state_->events.push_back(std::move(e));
  state_->logged.notify_all();
}

std::vector<Event> CaptureSink::events() const {
  sync::LockGuard lock(state_->mutex);
  return state_->events;
}

std::vector<Event> CaptureSink::find(std::string_view message) const {
  sync::LockGuard lock(state_->mutex);
  std::vector<Event> out;
  std::copy_if(state_->events.begin(), state_->events.end(), std::back_inserter(out),
               [&](const Event& e) { return e.message == message; });
  return out;
}

bool CaptureSink::wait_for(std::string_view message, std::size_t count) const {
  sync::UniqueLock lock(state_->mutex);
  // Events stored before the call count too: with count 2 and one match already there, the next
  // match ends the wait. The predicate runs with the mutex held, and after 30 seconds its last
  // result is returned.
  return state_->logged.wait_for(lock.native(), std::chrono::seconds(30), [&]() VELTO_REQUIRES(state_->mutex) {
    return static_cast<std::size_t>(std::ranges::count(state_->events, message, &Event::message)) >= count;
  });
}

void CaptureSink::clear() {
  sync::LockGuard lock(state_->mutex);
  state_->events.clear();
}

}  // namespace velto_base::logging
