#pragma once
// Bounded joins of a meeting's worker threads: a stop never waits without limit. A wait
// polls every 2 ms; time in which the waiting thread did not run for a second or more (the
// machine slept) moves the deadline rather than using up the budget. A worker still running
// at its deadline is handed back for the caller to detach.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_core/meeting/feed/feed.hpp"
#include "velto_core/meeting/session/types.hpp"

namespace velto_core::meeting::session {

inline constexpr std::string_view kMeetingTarget = "velto_core::meeting";

// How bounded joins read the time and pause between polls; tests hand in a manual clock whose
// pause moves it.
struct JoinClock {
  const velto_base::clock::Clock* clock = nullptr;
  std::function<void(std::chrono::nanoseconds)> pause;
  velto_base::clock::MonoTime now() const { return clock->monotonic(); }
};
JoinClock real_join_clock();

struct WorkerDeadline {
  velto_base::clock::MonoTime deadline;
  velto_base::clock::MonoTime last_poll;
};
WorkerDeadline worker_deadline_new(const JoinClock& clock, std::chrono::nanoseconds budget);

enum class WorkerJoin : std::uint8_t { Joined, Panicked, TimedOut };

inline constexpr std::chrono::milliseconds kJoinPoll{2};

// Moves the deadline by a gap of a second or more since the last poll; false once the
// deadline has passed.
bool deadline_still_open(WorkerDeadline& deadline, const JoinClock& clock);

void log_worker_panicked();
void log_worker_detached(std::chrono::nanoseconds budget);

// The polling join. `Handle` is a velto thread or worker; a worker's report lands in `report`.
template <class Handle, class Report = std::monostate>
WorkerJoin poll_join_worker(Handle& handle, WorkerDeadline& deadline, const JoinClock& clock, std::optional<Report>* report = nullptr) {
  for (;;) {
    if (!handle.joinable()) return WorkerJoin::Joined;
    if (handle.finished()) {
      auto joined = handle.join();
      if (!joined) {
        log_worker_panicked();
        return WorkerJoin::Panicked;
      }
      using Value = typename decltype(joined)::value_type;
      if constexpr (!std::is_void_v<Value> && std::is_constructible_v<Report, Value>) {
        if (report != nullptr) report->emplace(std::move(*joined));
      }
      return WorkerJoin::Joined;
    }
    if (!deadline_still_open(deadline, clock)) return WorkerJoin::TimedOut;
    clock.pause(kJoinPoll);
  }
}

// A fresh budget for one worker; a late worker is logged (the caller detaches it).
template <class Handle, class Report = std::monostate>
WorkerJoin wait_worker_deadline(Handle& handle, std::chrono::nanoseconds budget, const JoinClock& clock,
                                std::optional<Report>* report = nullptr) {
  auto deadline = worker_deadline_new(clock, budget);
  const auto result = poll_join_worker(handle, deadline, clock, report);
  if (result == WorkerJoin::TimedOut) log_worker_detached(budget);
  return result;
}

// The meeting's hold on the speech engine: clears the claim flag when released or dropped.
class EngineLease {
 public:
  EngineLease() = default;
  explicit EngineLease(std::shared_ptr<std::atomic<bool>> claim) : claim_(std::move(claim)) {}
  EngineLease(EngineLease&& o) noexcept : claim_(std::move(o.claim_)) {}
  EngineLease& operator=(EngineLease&& o) noexcept {
    if (this != &o) {
      release();
      claim_ = std::move(o.claim_);
    }
    return *this;
  }
  ~EngineLease() { release(); }
  explicit operator bool() const { return claim_ != nullptr; }
  void release() {
    if (claim_) claim_->store(false);
    claim_.reset();
  }
  // Lets go without clearing: another holder took the claim over.
  void hand_over() { claim_.reset(); }

 private:
  std::shared_ptr<std::atomic<bool>> claim_;
};

// Counts a running lease keeper: raised when made, lowered (never below 0) when dropped.
class KeeperCountGuard {
 public:
  explicit KeeperCountGuard(std::shared_ptr<std::atomic<std::uint64_t>> count);
  KeeperCountGuard(KeeperCountGuard&& o) noexcept : count_(std::move(o.count_)) {}
  KeeperCountGuard& operator=(KeeperCountGuard&&) = delete;
  ~KeeperCountGuard();

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

void saturating_decrement(std::atomic<std::uint64_t>& count);

using asr_feed::AsrFeedReport;
using FeedWorker = velto_base::thread::Worker<AsrFeedReport>;
using LeaseKeeper = velto_base::thread::Thread;

// Body of "velto-meeting-lease-keeper": joins each late feed in order within one budget; a feed
// still running at its end is logged and left to end alone. Then it gives the engine back, so
// a feed that never returns from the recogniser cannot keep later meetings out.
void run_deadline_joiner(std::vector<FeedWorker> late, EngineLease lease, KeeperCountGuard count, std::chrono::nanoseconds budget,
                         const JoinClock& clock);
// Starts the keeper; when its thread cannot start the feeds are logged and detached and the
// lease and count released at once (none).
[[nodiscard]] std::optional<LeaseKeeper> spawn_lease_keeper(std::vector<FeedWorker> late, EngineLease lease,
                                                            std::shared_ptr<std::atomic<std::uint64_t>> count, std::chrono::nanoseconds budget,
                                                            JoinClock clock);

// The lease keepers that outlive their meeting. Each ends by itself within its budget; those
// that have ended are joined whenever another comes, the others when the registry goes, each
// within its own bound (a keeper still running then is logged and left to end alone).
class LeaseKeepers {
 public:
  LeaseKeepers() = default;
  LeaseKeepers(const LeaseKeepers&) = delete;
  LeaseKeepers& operator=(const LeaseKeepers&) = delete;
  ~LeaseKeepers();
  void adopt(LeaseKeeper keeper, std::chrono::nanoseconds bound);

 private:
  struct Held {
    LeaseKeeper thread;
    std::chrono::steady_clock::time_point until;
  };
  mutable velto_base::sync::Mutex mu_;
  std::vector<Held> held_ VELTO_GUARDED_BY(mu_);
};

// Waits for a thread the session still holds at its end within `budget`; one that does not end
// is logged and left to end alone.
void join_or_leave(velto_base::thread::Thread& thread, std::chrono::nanoseconds budget, const JoinClock& clock);

}  // namespace velto_core::meeting::session
