/*
 * Waits for worker threads by polling against a deadline, and keeps the speech engine claimed
 * while late feeds wind down. A keeper thread takes the feeds, the lease and a count guard as one
 * state, joins or detaches the feeds in order, then clears the claim. Because that state owns all
 * three, a keeper that cannot start still gives back claim and count. A registry holds keepers
 * that outlive their meeting and collects them later.
 */
#include "velto_core/meeting/session/deadline.hpp"

#include <thread>

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
using velto_base::clock::MonoTime;

JoinClock real_join_clock() {
  return JoinClock{&velto_base::clock::real_clock(), [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

// The budget is compared with the room left before the largest instant, because adding first could
// overflow.
WorkerDeadline worker_deadline_new(const JoinClock& clock, std::chrono::nanoseconds budget) {
  const auto now = clock.now();
  // Budgets are seconds; an instant that cannot hold them is a programming error.
  if (budget > MonoTime::max() - now) std::abort();
  return WorkerDeadline{now + budget, now};
}

// A 2 s wait last polled at 0.5 s and next at 10.5 s has a 10 s gap: the deadline moves from 2 s
// to 12 s and 1.5 s of budget remain. A poll exactly at the deadline counts as closed, so a zero
// budget closes on its first poll.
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

// A failed exchange reloads v, so zero is tested again on the fresh value and the count cannot
// wrap.
void saturating_decrement(std::atomic<std::uint64_t>& count) {
  auto v = count.load();
  while (v != 0 && !count.compare_exchange_weak(v, v - 1)) {
  }
}

// A null count is accepted and ignored; a moved-from guard is in that state too, so one raise is
// lowered once.
KeeperCountGuard::KeeperCountGuard(std::shared_ptr<std::atomic<std::uint64_t>> count) : count_(std::move(count)) {
  if (count_) count_->fetch_add(1);
}

KeeperCountGuard::~KeeperCountGuard() {
  if (count_) saturating_decrement(*count_);
}

namespace {

std::int64_t whole_ms(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The logged waited_ms is the whole budget, not a time measured for this feed.
void leave_feed(FeedWorker& feed, std::chrono::nanoseconds waited) {
  vlog::warn(kMeetingTarget,
             "a meeting ASR feed did not end within the lease keeper's budget; the speech engine is given back and the feed is left "
             "to end alone",
             {{"thread", feed.name()}, {"waited_ms", whole_ms(waited)}});
  feed.detach();
}

}  // namespace

void run_deadline_joiner(std::vector<FeedWorker> late, EngineLease lease, KeeperCountGuard count, std::chrono::nanoseconds budget,
                         const JoinClock& clock) {
  auto deadline = worker_deadline_new(clock, budget);
  for (auto& feed : late) {
    // A feed's report is dropped unread and a panic was logged where it happened.
    for (;;) {
      // Tested before the deadline, so a feed that has ended is joined even when earlier feeds
      // used up the shared budget.
      if (feed.finished()) {
        (void)feed.join();
        break;
      }
      if (!deadline_still_open(deadline, clock)) {
        leave_feed(feed, budget);
        break;
      }
      clock.pause(kJoinPoll);
    }
  }
  // The claim is cleared before the count drops, so the keeper stays counted until the engine is
  // given back.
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
    for (auto& feed : late) {
      if (!feed.joinable()) continue;
      vlog::warn(kMeetingTarget, "the lease keeper could not start; a late meeting ASR feed is left to end alone", {{"thread", feed.name()}});
      feed.detach();
    }
  }
};
}  // namespace

std::optional<LeaseKeeper> spawn_lease_keeper(std::vector<FeedWorker> late, EngineLease lease, std::shared_ptr<std::atomic<std::uint64_t>> count,
                                              std::chrono::nanoseconds budget, JoinClock clock) {
  // The guard raises the count before the thread exists, so a running keeper is counted from its
  // first step. Sharing the state keeps the closure copyable although the state is not.
  auto state = std::make_shared<KeeperState>(std::move(late), std::move(lease), KeeperCountGuard(std::move(count)));
  auto thread = velto_base::thread::spawn("velto-meeting-lease-keeper", [state, budget, clock = std::move(clock)]() mutable {
    auto feeds = std::move(state->late);
    run_deadline_joiner(std::move(feeds), std::move(state->lease), std::move(state->count), budget, clock);
  });
  if (!thread) return std::nullopt;
  return std::move(*thread);
}

void join_or_leave(velto_base::thread::Thread& thread, std::chrono::nanoseconds budget, const JoinClock& clock) {
  if (!thread.joinable()) return;
  // A timeout is already logged inside the wait, so only the detach is left to do.
  if (wait_worker_deadline(thread, budget, clock) == WorkerJoin::TimedOut) thread.detach();
}

LeaseKeepers::~LeaseKeepers() {
  velto_base::sync::LockGuard lock(mu_);
  for (auto& h : held_) {
    const auto now = std::chrono::steady_clock::now();
    // Bounds run from adoption: a keeper adopted at 0 s with a 15 s bound gets 9 s more if the
    // registry goes at 6 s, and a zero wait after 15 s.
    if (h.thread.join_for(h.until > now ? h.until - now : std::chrono::nanoseconds::zero())) continue;
    vlog::error(kMeetingTarget, "a meeting's lease keeper did not end within its bound; it is left to end alone");
    h.thread.detach();
  }
}

void LeaseKeepers::adopt(LeaseKeeper keeper, std::chrono::nanoseconds bound) {
  velto_base::sync::LockGuard lock(mu_);
  // finished() is tested first so that adopting a keeper does not wait for one still at work.
  std::erase_if(held_, [](Held& h) {
    if (!h.thread.finished()) return false;
    (void)h.thread.join();
    return true;
  });
  held_.push_back(Held{std::move(keeper), std::chrono::steady_clock::now() + bound});
}

}  // namespace velto_core::meeting::session
