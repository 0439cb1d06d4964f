/*
 * Tracks what the program is doing in two process-wide counters and mirrors the result in a marker
 * file for the next run. A guard raises a counter and calls notify_activity(), which wakes a
 * detached thread through the shared Wakeups; that thread works out the capability afresh and
 * replaces the file when it differs from the last one written. start_activity_marker() must read
 * the previous run's file before the thread may overwrite it. Until it has published the Wakeups,
 * the counters work but notifications go nowhere.
 */
#include "velto_core/crash_report/activity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_core/crash_report/new_file.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/crash_report/log_target.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::crash_report {
namespace {

// The marker thread's wake-ups: a count of pending messages that never blocks a sender.
struct Wakeups {
  velto_base::sync::Mutex mutex;
  std::condition_variable cv;
  std::uint64_t pending VELTO_GUARDED_BY(mutex) = 0;
};

// Null until the marker thread is being started, and again if starting it fails; notify_activity()
// then does nothing.
std::atomic<Wakeups*> g_sender{nullptr};

void marker_loop(Wakeups* w, std::filesystem::path dir, std::string build) {
  // The capability last written with success. Empty at first, so the first wake-up writes even
  // when the program is idle.
  std::optional<trace::Capability> written;
  bool warned = false;
  for (;;) {
    {
      velto_base::sync::UniqueLock lock(w->mutex);
      // The predicate covers spurious wake-ups and notifications sent before the thread began to
      // wait.
      w->cv.wait(lock.native(), [&]() VELTO_REQUIRES(w->mutex) { return w->pending > 0; });
      w->pending = 0;  // a burst of changes is one write
    }
    // Read after pending was reset: a change from here on raises pending again and brings another
    // pass, so the latest state is not lost.
    const auto cap = current_capability();
    // A burst that ends where it began, such as idle, meeting, idle, writes nothing.
    if (written && *written == cap) continue;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string err;
    if (ec) {
      err = fmt::format("could not create {}: {}", dir.string(), ec.message());
    } else if (!replace_file(dir / "activity.json",
                             write_run_marker({static_cast<std::uint32_t>(::getpid()), build, cap}), err)) {
      // err is set
    } else {
      // Set only on success, so a failed write is tried again at the next notification; there is
      // no retry by time.
      written = cap;
      continue;
    }
    // One warning for the whole run; later failures stay silent.
    if (!warned) {
      velto_base::logging::warn(kTarget, "could not write the activity marker", {{"err", err}});
      warned = true;
    }
  }
}

}  // namespace

std::atomic<std::uint64_t>& dictation_activity() {
  static std::atomic<std::uint64_t> c{0};
  return c;
}

std::atomic<std::uint64_t>& meeting_activity() {
  static std::atomic<std::uint64_t> c{0};
  return c;
}

trace::Capability current_capability() {
  // The two loads are not one snapshot, but a guard notifies after it changes a counter, so the
  // marker thread looks again.
  const bool d = dictation_activity().load() != 0;
  const bool m = meeting_activity().load() != 0;
  if (d && m) return trace::Capability::Both;
  if (d) return trace::Capability::Dictation;
  if (m) return trace::Capability::Meeting;
  return trace::Capability::Idle;
}

void notify_activity() {
  Wakeups* w = g_sender.load();
  if (!w) return;
  {
    // Raising the count under the mutex keeps a wake-up from falling between the thread's check of
    // the predicate and its sleep.
    velto_base::sync::LockGuard lock(w->mutex);
    ++w->pending;
  }
  w->cv.notify_one();
}

ActivityGuard::ActivityGuard(std::atomic<std::uint64_t>& counter) : counter_(&counter) {
  // The counter changes before the notification, so the woken thread sees the new value.
  counter_->fetch_add(1);
  notify_activity();
}

ActivityGuard::ActivityGuard(ActivityGuard&& other) noexcept : counter_(other.counter_) { other.counter_ = nullptr; }

ActivityGuard& ActivityGuard::operator=(ActivityGuard&& other) noexcept {
  if (this != &other) {
    auto* old = counter_;
    counter_ = other.counter_;  // already raised
    other.counter_ = nullptr;
    if (old) {
      old->fetch_sub(1);
      notify_activity();
    }
  }
  return *this;
}

ActivityGuard::~ActivityGuard() { release(); }

void ActivityGuard::release() {
  // A guard that is empty, moved from or already released does nothing, so release() followed by
  // the destructor lowers the counter once.
  if (!counter_) return;
  counter_->fetch_sub(1);
  counter_ = nullptr;
  notify_activity();
}

std::string write_run_marker(const RunMarker& m) {
  // The dumped build brings its own quotes and escapes, which is why its placeholder has none
  // around it.
  return fmt::format("{{\"pid\":{},\"build\":{},\"capability\":\"{}\"}}", m.pid, nlohmann::json(m.build).dump(),
                     trace::name_of(m.capability));
}

std::optional<RunMarker> read_run_marker(std::string_view text) {
  auto v = velto_base::json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> build;
  std::optional<trace::Capability> cap;
  // A known member that appears twice refuses the whole marker; unknown members are skipped and
  // the order is free.
  bool seen_pid = false, seen_build = false, seen_cap = false;
  for (const auto& m : v->members()) {
    if (m.key == "pid") {
      // The range is checked before the cast below, which would otherwise cut a larger number to
      // another pid.
      if (seen_pid || m.value.kind() != velto_base::json::Value::Kind::Unsigned || m.value.as_unsigned() > 0xFFFFFFFFull) return std::nullopt;
      seen_pid = true;
      pid = static_cast<std::uint32_t>(m.value.as_unsigned());
    } else if (m.key == "build") {
      if (seen_build || !m.value.is_string()) return std::nullopt;
      seen_build = true;
      build = m.value.as_string();
    } else if (m.key == "capability") {
      if (seen_cap || !m.value.is_string()) return std::nullopt;
      seen_cap = true;
      cap = trace::value_of<trace::Capability>(m.value.as_string());
      if (!cap) return std::nullopt;
    }
  }
  if (!pid || !build || !cap) return std::nullopt;
  return RunMarker{*pid, *build, *cap};
}

bool replace_file(const std::filesystem::path& target, std::string_view content, std::string& error) {
  const auto tmp = std::filesystem::path(target.string() + ".tmp");
  ::unlink(tmp.c_str());  // a left-over temporary file, never followed if it is a link
  auto written = write_new_file(tmp, content);
  if (!written || *written != CreateResult::Written) {
    error = written ? fmt::format("could not create {}: it exists", tmp.string()) : written.error();
    return false;
  }
  // The rename swaps the file in one step, so a reader finds the old content or the new. If it
  // fails, the temporary file stays until the next call unlinks it.
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    error = fmt::format("could not rename {}: {}", tmp.string(), std::strerror(errno));
    return false;
  }
  return true;
}

std::optional<RunMarker> start_activity_marker(const std::filesystem::path& dir, const std::string& build) {
  std::optional<RunMarker> previous;
  {
    // One run's marker is a few hundred bytes; a bigger file is damaged and reads as none.
    constexpr std::size_t kMaxMarkerBytes = 64u << 10;
    if (auto text = velto_base::files::read_whole_file(dir / "activity.json", kMaxMarkerBytes)) previous = read_run_marker(*text);
  }
  auto* w = new Wakeups();  // lives for the process: the sender slot is never emptied
  Wakeups* expected = nullptr;
  // Only one caller can fill the slot; a later one frees its own Wakeups and just returns what it
  // read.
  if (!g_sender.compare_exchange_strong(expected, w)) {
    delete w;
    return previous;
  }
  auto t = velto_base::thread::spawn("velto-activity-marker", [w, dir, build] { marker_loop(w, dir, build); });
  if (!t) {
    velto_base::logging::warn(kTarget, "could not start the activity marker; native crashes will read as unknown",
                  {{"err", t.error()}});
    // w is not freed here, as another thread may already have loaded the pointer.
    g_sender.store(nullptr);  // later notifications go nowhere
    return previous;
  }
  t->detach();
  // Nothing has changed yet, but this makes the thread replace the previous run's marker with this
  // run's.
  notify_activity();
  return previous;
}

}  // namespace velto_core::crash_report
