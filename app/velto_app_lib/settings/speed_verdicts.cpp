/*
 * Turns the timings of one speed check run into a verdict and keeps the verdicts in a small JSON
 * file. A run's samples first become an outcome in speed_check_outcome; record_speed_verdict then
 * judges a measured outcome through speed_verdict_of and hands the result to store_speed_verdict,
 * which updates the list and rewrites the file. The caller's SpeedCheckStore carries the state
 * from call to call and is changed in place without a lock here, so calls that change one store
 * must not overlap.
 */
#include "velto_app_lib/settings/speed_verdicts.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/files/replace_whole.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::settings {
namespace {

namespace fs = std::filesystem;
namespace vjson = velto_base::json;

constexpr std::string_view kSpeedTarget = "velto_app::speed_check";
// Both targets are inclusive upper bounds for the large model: a short sample of 1200 ms still
// meets, 1201 ms does not.
constexpr std::uint64_t kShortTargetMs = 1200;
constexpr std::uint64_t kLongTargetMs = 3500;
// Scales a small model's time up to an estimate for the large one: 500 ms counts as 1150 ms.
constexpr double kLargeFactor = 2.3;

}  // namespace

std::string speed_verdicts_text(const std::vector<StoredVerdict>& entries) {
  return records::write_stored_verdicts(entries);
}

std::vector<StoredVerdict> read_speed_verdicts(std::string_view text) {
  auto value = vjson::parse(text);
  if (!value) return {};
  auto read = records::read_stored_verdicts(*value);
  if (!read) return {};
  auto entries = std::move(*read);
  // The list runs oldest first, so the surplus is cut from the front: of 11 entries read, the
  // first 3 go and 8 stay.
  if (entries.size() > kMaxStoredVerdicts) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxStoredVerdicts));
  }
  return entries;
}

SpeedCheckStore load_speed_check_store(std::optional<fs::path> path) {
  SpeedCheckStore store;
  store.path = std::move(path);
  if (!store.path) return store;
  // One verdict per model, prompt and backend measured: a file past this bound is damaged and
  // reads as no verdicts (the checks run again).
  constexpr std::size_t kMaxVerdictsBytes = 1u << 20;
  auto text = velto_base::files::read_whole_file(*store.path, kMaxVerdictsBytes);
  // The path stays set although nothing was read, so the next stored verdict still has a file to
  // write to.
  if (!text) return store;
  store.entries = read_speed_verdicts(*text);
  return store;
}

void store_speed_verdict(SpeedCheckStore& store, StoredVerdict entry) {
  // Must run before the push below, which moves entry away and would put the new verdict among
  // those erased.
  std::erase_if(store.entries, [&](const StoredVerdict& e) { return e.key == entry.key; });
  store.entries.push_back(std::move(entry));
  if (store.entries.size() > kMaxStoredVerdicts) {
    store.entries.erase(store.entries.begin(),
                        store.entries.end() - static_cast<std::ptrdiff_t>(kMaxStoredVerdicts));
  }
  // Without a path the store works in memory alone.
  if (!store.path) return;
  if (auto written = velto_base::files::replace_whole_file(*store.path, speed_verdicts_text(store.entries)); !written) {
    velto_base::logging::warn(kSpeedTarget, "the speed check verdict was not saved", {{"err", written.error()}});
  }
}

std::optional<SpeedVerdict> find_speed_verdict(const SpeedCheckStore& store, const SpeedCheckKey& key) {
  for (const auto& e : store.entries) {
    if (e.key == key) return e.verdict;
  }
  return std::nullopt;
}

SpeedCheckOutcome speed_check_outcome(const SampleResult& warm_up, const std::optional<SampleResult>& short_sample,
                                      const std::optional<SampleResult>& long_sample) {
  // Handles the two results that end a run whichever sample gave them; nullopt means the sample
  // was timed or ran out of time, which the stages below judge for themselves.
  auto stopped = [](const SampleResult& s) -> std::optional<SpeedCheckOutcome> {
    if (std::holds_alternative<SampleInterrupted>(s)) return OutcomeInterrupted{};
    if (const auto* f = std::get_if<SampleFailed>(&s)) return OutcomeFailed{f->reason};
    return std::nullopt;
  };
  if (auto out = stopped(warm_up)) return *out;
  if (std::holds_alternative<SampleTimedOut>(warm_up)) return OutcomeInterrupted{};
  if (!short_sample) return OutcomeInterrupted{};
  if (auto out = stopped(*short_sample)) return *out;
  const auto* short_time = std::get_if<SampleTimed>(&*short_sample);
  // A short sample that ran out of time is a measurement with no figures: speed_verdict_of reads
  // it as slow for a large model and as no reason to move up for a small one.
  if (short_time == nullptr) return OutcomeMeasured{};
  if (!long_sample) return OutcomeInterrupted{};
  if (auto out = stopped(*long_sample)) return *out;
  const auto* long_time = std::get_if<SampleTimed>(&*long_sample);
  return OutcomeMeasured{short_time->ms, long_time ? std::optional(long_time->ms) : std::nullopt};
}

SpeedVerdict speed_verdict_of(const OutcomeMeasured& m, const SpeedCheckRun& run) {
  if (run.large) {
    // An absent time fails the check just as a slow one does, and the tests for it must come
    // before the dereferences.
    const bool meets = m.short_ms && m.long_ms && *m.short_ms <= kShortTargetMs && *m.long_ms <= kLongTargetMs;
    return meets ? SpeedVerdict::Meets : SpeedVerdict::CleanupToSmall;
  }
  // Only the Base level can move up, and both scaled times must fit: a short time of 521 ms gives
  // 1198.3 and passes, 522 ms gives 1200.6 and does not.
  const bool fast = run.level == velto_core::trace::LocalProfileLevel::Base && m.short_ms && m.long_ms &&
                    static_cast<double>(*m.short_ms) * kLargeFactor <= static_cast<double>(kShortTargetMs) &&
                    static_cast<double>(*m.long_ms) * kLargeFactor <= static_cast<double>(kLongTargetMs);
  return fast ? SpeedVerdict::MoveUp : SpeedVerdict::Stays;
}

std::optional<SpeedVerdict> record_speed_verdict(const SpeedCheckOutcome& outcome, const SpeedCheckRun& run,
                                                 SpeedCheckStore& store) {
  if (std::holds_alternative<OutcomeInterrupted>(outcome)) {
    velto_base::logging::debug(kSpeedTarget, "the speed check was interrupted");
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<OutcomeFailed>(&outcome)) {
    velto_base::logging::info(kSpeedTarget, "the speed check failed", {{"reason", failed->reason}});
    return std::nullopt;
  }
  const auto& measured = std::get<OutcomeMeasured>(outcome);
  const SpeedVerdict verdict = speed_verdict_of(measured, run);
  auto seen = std::find(store.slow_once.begin(), store.slow_once.end(), run.key);
  if (verdict == SpeedVerdict::CleanupToSmall && seen == store.slow_once.end()) {
    store.slow_once.push_back(run.key);
    velto_base::logging::info(kSpeedTarget, "the speed check was slow once; it runs again before deciding",
                              {{"model", run.key.model}});
    return std::nullopt;
  }
  // Storing a verdict clears the mark, so a later slow run of this key is again only noted and the
  // stored verdict stands meanwhile. The iterator is still valid because the branch that grows the
  // vector has returned.
  if (seen != store.slow_once.end()) store.slow_once.erase(seen);
  store_speed_verdict(store, StoredVerdict{run.key, verdict, measured.short_ms, measured.long_ms});
  const auto name = records::choice_name(verdict);
  const auto backend = records::choice_name(static_cast<records::ComputeBackend>(run.key.backend));
  auto ms = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("none"); };
  velto_base::logging::info(kSpeedTarget, "speed check recorded",
                            {{"profile", velto_core::trace::name_of(run.level)},
                             {"size", run.large ? "large" : "small"},
                             {"model", run.key.model},
                             {"prompt", run.key.prompt},
                             {"backend", backend},
                             {"short_ms", ms(measured.short_ms)},
                             {"long_ms", ms(measured.long_ms)},
                             {"verdict", name}});
  return verdict;
}

}  // namespace velto_app_lib::settings

