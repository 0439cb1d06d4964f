#include "velto_core/meeting/session/deadline.hpp"

#include <thread>

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
using velto_base::clock::MonoTime;

JoinClock real_join_clock() {
  return JoinClock{&velto_base::clock::real_clock(), [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

WorkerDeadline worker_deadline_new(const JoinClock& clock, std::chrono::nanoseconds budget) {
  const auto now = clock.now();
  // Budgets are seconds; an instant that cannot hold them is a programming error.
  if (budget > MonoTime::max() - now) std::abort();
  return WorkerDeadline{now + budget, now};
}

bool deadline_still_open(WorkerDeadline& deadline, const JoinClock& clock) {
  const auto now = clock.now();
  if (now >= deadline.last_poll) {
    const auto gap = now - deadline.last_poll;
    if (gap >= std::chrono::seconds(1)) deadline.deadline += gap;
  }
  deadline.last_poll = std::max(deadline.last_poll, now);
  return now < deadline.deadline;
}

void log_worker_panicked() { vlog::error(kMeetingTarget, "a meeting worker thread panicked"); }

void log_worker_detached(std::chrono::nanoseconds budget) {
  vlog::error(kMeetingTarget, "a meeting worker thread did not stop in time; detaching it so the stop sequence continues",
              {{"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(budget).count()}});
}

void saturating_decrement(std::atomic<std::uint64_t>& count) {
  auto v = count.load();
  while (v != 0 && !count.compare_exchange_weak(v, v - 1)) {
  }
}

KeeperCountGuard::KeeperCountGuard(std::shared_ptr<std::atomic<std::uint64_t>> count) : count_(std::move(count)) {
  if (count_) count_->fetch_add(1);
}

KeeperCountGuard::~KeeperCountGuard() {
  if (count_) saturating_decrement(*count_);
}

void run_deadline_joiner(std::vector<FeedWorker> late, EngineLease lease, KeeperCountGuard count) {
  for (auto& feed : late) (void)feed.join();
  lease.release();
  { auto done = std::move(count); }
}

namespace {
struct KeeperState {
  KeeperState(std::vector<FeedWorker> l, EngineLease e, KeeperCountGuard c) : late(std::move(l)), lease(std::move(e)), count(std::move(c)) {}
  KeeperState(const KeeperState&) = delete;
  KeeperState& operator=(const KeeperState&) = delete;
  std::vector<FeedWorker> late;
  EngineLease lease;
  KeeperCountGuard count;
  ~KeeperState() {
    // Never started: the feeds run on alone; the guards give back the claim and the count.
    for (auto& feed : late) feed.detach();
  }
};
}  // namespace

bool spawn_lease_keeper(std::vector<FeedWorker> late, EngineLease lease, std::shared_ptr<std::atomic<std::uint64_t>> count) {
  auto state = std::make_shared<KeeperState>(std::move(late), std::move(lease), KeeperCountGuard(std::move(count)));
  auto thread = velto_base::thread::spawn("velto-meeting-lease-keeper", [state]() mutable {
    auto feeds = std::move(state->late);
    run_deadline_joiner(std::move(feeds), std::move(state->lease), std::move(state->count));
  });
  if (!thread) return false;
  thread->detach();
  return true;
}

}  // namespace velto_core::meeting::session
