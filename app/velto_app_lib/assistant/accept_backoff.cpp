/*
 * Turns a run of failed accepts into growing waits, with the log allowance counted separately so
 * that a success does not renew it.
 */
#include "velto_app_lib/assistant/accept_backoff.hpp"

#include <algorithm>

namespace velto_app_lib::assistant {

namespace {
constexpr std::chrono::milliseconds kFirstWait{100};
constexpr std::chrono::milliseconds kLongestWait{5000};
constexpr std::chrono::minutes kLogEvery{1};
}  // namespace

AcceptBackoff::Step AcceptBackoff::failed(velto_base::clock::MonoTime now) {
  // Successive failures wait 100, 200, 400, 800, 1600 and 3200 ms; the next doubling, 6400, is cut
  // to 5000.
  wait_ = wait_.count() == 0 ? kFirstWait : std::min(wait_ * 2, kLongestWait);
  ++unlogged_;
  // Filled before the count is cleared below, so a step that logs still carries the full number.
  Step step{wait_, false, unlogged_};
  if (!last_log_ || now - *last_log_ >= kLogEvery) {
    step.log = true;
    last_log_ = now;
    unlogged_ = 0;
  }
  return step;
}

// Only the wait starts over; a listener that alternates between success and failure still logs at
// most once a minute.
void AcceptBackoff::succeeded() { wait_ = std::chrono::milliseconds{0}; }

}  // namespace velto_app_lib::assistant
