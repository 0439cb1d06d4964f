/*
 * Checks the download passes and their scheduling with a manual clock and fakes, so no test waits
 * or touches a network. Three tests call run_included_downloads directly through RunnerRig and
 * compare rows, signals and publications. The other two go through start_included_runner with a
 * host that queues jobs, which lets the test choose when a pass runs. The rig's state lives across
 * passes, which is how delays, shortages and the offline flag reach the next one.
 */
#include "velto_app_lib/settings/included_downloads.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings {
namespace {

using namespace std::chrono_literals;
using Kind = FetchState::Kind;
namespace tel = velto_core::telemetry;

// These ids must be the ones the plan picks for the rig's profile, since on_disk and outcomes are
// keyed by them.
constexpr std::string_view kStreaming = "nemotron-speech-streaming-en-0.6b";
constexpr std::string_view kSmall = "glimra-2b-q4-k-m";
constexpr std::string_view kNotes = "qwen3-5-4b-q4-k-m";

// A machine of the base level with fakes at every edge of a pass.
struct RunnerRig {
  velto_base::clock::ManualClock clock;
  velto_core::config::AppConfig config;
  std::set<std::string> on_disk;
  std::map<std::string, std::deque<bool>> outcomes;  // per model: next fetches succeed or fail
  std::vector<std::string> fetched;
  // Left empty, the free space is unknown and no download is held back.
  std::optional<std::uint64_t> free;
  bool reachable = true;
  int probes = 0;
  std::vector<std::vector<IncludedDownload>> published;
  std::vector<std::pair<tel::ModelTier, tel::DownloadResult>> signals;
  std::function<void(const FetchProgress&)> during_fetch;
  RunnerState state;

  // The callbacks capture the rig, so it must outlive the environment. offered and
  // switch_dictation stay unset: each model may be fetched and no switch takes place.
  IncludedEnv env() {
    IncludedEnv e;
    e.clock = &clock;
    e.settings = [this] { return std::optional(config); };
    e.profile = [] {
      return ProfileView{16, &velto_core::llm::profile_model_table(velto_core::trace::LocalProfileLevel::Base)};
    };
    e.installed = [this](const ModelRef& m) { return on_disk.contains(std::string(m.id())); };
    e.fetch = [this](const ModelRef& m, const FetchProgress& p) -> std::expected<void, std::string> {
      const std::string id(m.id());
      // Noted before during_fetch runs, so an attempt that throws is counted too.
      fetched.push_back(id);
      if (during_fetch) during_fetch(p);
      auto& queue = outcomes[id];
      // An empty queue means success, so a test lists outcomes only for models that should fail
      // first.
      const bool ok = queue.empty() ? true : queue.front();
      if (!queue.empty()) queue.pop_front();
      if (!ok) return std::unexpected(std::string("download_failed: could not download it"));
      // Only a success puts the model on disk, which is what makes the next pass see it as
      // installed.
      on_disk.insert(id);
      return {};
    };
    e.free_space = [this] { return free; };
    e.hub_reachable = [this] {
      ++probes;
      return reachable;
    };
    e.publish = [this](const std::vector<IncludedDownload>& rows) { published.push_back(rows); };
    e.record_signal = [this](tel::ModelTier t, tel::DownloadResult r) {
      signals.emplace_back(t, r);
      return true;
    };
    return e;
  }
  void pass(RunReason reason) {
    // Cleared first, so fetched describes the latest pass alone.
    fetched.clear();
    run_included_downloads(state, env(), reason);
  }
  // Uses the role's numeric value as index, which relies on one row per role in the order of the
  // enumerators.
  const IncludedDownload& row(IncludedRole role) const { return state.rows[static_cast<std::size_t>(role)]; }
};

TEST(IncludedDownloads, OnePassFetchesEachModelOnceAndHoldsBackForSpace) {
  RunnerRig rig;
  const auto* notes = velto_core::llm::local_model_entry(kNotes);
  rig.free = notes->size_bytes - 1;  // room for the speech and small models only
  rig.on_disk.insert(std::string(kSmall));
  rig.pass(RunReason::Launch);

  // The shared speech model is fetched once; the meeting row mirrors the dictation row.
  EXPECT_EQ(rig.fetched, std::vector<std::string>{std::string(kStreaming)});
  EXPECT_EQ(rig.row(IncludedRole::MeetingSpeech).mirrors, IncludedRole::Dictation);
  EXPECT_EQ(rig.row(IncludedRole::MeetingSpeech).fetch.kind, Kind::Ready);
  EXPECT_EQ(rig.row(IncludedRole::Cleanup).fetch.kind, Kind::Ready);
  const auto& held = rig.row(IncludedRole::MeetingNotes).fetch;
  EXPECT_EQ(held.kind, Kind::NeedsSpace);
  // The shortfall is size - (size - 1) = 1 byte.
  EXPECT_EQ(held.needed_bytes, 1u);
  const auto ready = std::pair(tel::ModelTier::Dictation, tel::DownloadResult::Ready);
  const auto short_on_space = std::pair(tel::ModelTier::MeetingNotes, tel::DownloadResult::ShortOnSpace);
  EXPECT_NE(std::find(rig.signals.begin(), rig.signals.end(), ready), rig.signals.end());
  EXPECT_NE(std::find(rig.signals.begin(), rig.signals.end(), short_on_space), rig.signals.end());

  // Free space equal to the size downloads.
  rig.free = notes->size_bytes;
  // A held-back model needs no forcing: any pass measures the space again, here for a timer.
  rig.pass(RunReason::Timer);
  EXPECT_EQ(rig.fetched, std::vector<std::string>{std::string(kNotes)});
  EXPECT_EQ(rig.row(IncludedRole::MeetingNotes).fetch.kind, Kind::Ready);

  // A model this build may not fetch and that is not on disk is not in this build: no attempt.
  rig.on_disk.erase(std::string(kNotes));
  rig.outcomes.clear();
  // Overrides offered on a copy of the environment while keeping the rig's state, so the row
  // changes from ready to unavailable.
  auto env = rig.env();
  env.offered = [](const ModelRef& m) { return m.id() != kNotes; };
  rig.fetched.clear();
  run_included_downloads(rig.state, env, RunReason::Poke);
  EXPECT_TRUE(rig.fetched.empty());
  EXPECT_EQ(rig.row(IncludedRole::MeetingNotes).fetch.kind, Kind::Unavailable);
  EXPECT_EQ(rig.row(IncludedRole::MeetingNotes).fetch.reason, UnavailableReason::NotInThisBuild);

  const auto json = velto_base::json::to_text(std::vector{rig.row(IncludedRole::MeetingSpeech)}).value();
  // Compares the exact text, which fixes member names and order and shows that a ready state
  // carries nothing else. The size comes from the row, so a catalogue change does not break the
  // test.
  EXPECT_EQ(json, R"([{"role":"meeting_speech","modelId":"nemotron-speech-streaming-en-0.6b","label":"Instant","bytes":)" +
                      std::to_string(rig.row(IncludedRole::MeetingSpeech).bytes.value()) +
                      R"(,"fetch":{"state":"ready"},"replacing":false,"mirrors":"dictation"}])");
}

TEST(IncludedDownloads, FailuresRetryAfterGrowingDelaysOrAtOnceWhenAskedOrBackOnline) {
  RunnerRig rig;
  rig.on_disk = {std::string(kStreaming), std::string(kSmall)};
  // One launch, three timed retries and one poke use up the five failures; the retry after coming
  // back online takes the success.
  rig.outcomes[std::string(kNotes)] = {false, false, false, false, false, true};
  rig.pass(RunReason::Launch);
  ASSERT_EQ(rig.fetched.size(), 1u);
  EXPECT_EQ(rig.row(IncludedRole::MeetingNotes).fetch.kind, Kind::Failed);

  // 60, then 300, then 900 seconds after each failure.
  for (auto delay : {60s, 300s, 900s}) {
    // One second short of the delay nothing is fetched; the further second lands exactly on
    // retry_at, which is enough.
    rig.clock.advance(delay - 1s);
    rig.pass(RunReason::Timer);
    EXPECT_TRUE(rig.fetched.empty()) << delay.count();
    EXPECT_EQ(rig.row(IncludedRole::MeetingNotes).fetch.kind, Kind::Failed);
    rig.clock.advance(1s);
    rig.pass(RunReason::Timer);
    EXPECT_EQ(rig.fetched.size(), 1u) << delay.count();
  }
  EXPECT_EQ(retry_delay(7), 900s);

  // A start request retries at once.
  rig.pass(RunReason::Poke);
  EXPECT_EQ(rig.fetched.size(), 1u);

  // Offline: the timer pass forces nothing; back online, it retries before the delay is up.
  rig.reachable = false;
  // The clock has not moved since the last failure, so the delay still holds and only the return
  // of the hub can bring the next attempt forward.
  rig.pass(RunReason::Timer);
  EXPECT_TRUE(rig.fetched.empty());
  EXPECT_TRUE(rig.state.offline);
  rig.reachable = true;
  rig.pass(RunReason::Timer);
  EXPECT_EQ(rig.fetched.size(), 1u);
  EXPECT_EQ(rig.row(IncludedRole::MeetingNotes).fetch.kind, Kind::Ready);
  // Success after failures: failed once, then ready after retry.
  const auto after_retry = std::pair(tel::ModelTier::MeetingNotes, tel::DownloadResult::ReadyAfterRetry);
  EXPECT_EQ(rig.signals.back(), after_retry);
  // Five failures give one signal, because record_once remembers the pair.
  EXPECT_EQ(std::count(rig.signals.begin(), rig.signals.end(),
                       std::pair(tel::ModelTier::MeetingNotes, tel::DownloadResult::Failed)),
            1);
}

TEST(IncludedDownloads, ProgressPublishesWholePercentChangesWithTimeLeftAfterASecond) {
  RunnerRig rig;
  rig.on_disk = {std::string(kStreaming), std::string(kNotes)};
  rig.during_fetch = [&](const FetchProgress& p) {
    // With no percent published yet, 0 counts as a change. 5 of 1000 is 0 again and is dropped, 10
    // gives 1 and 500 gives 50.
    p(0, 1000);
    p(5, 1000);  // still 0 %
    p(10, 1000);
    rig.clock.advance(2s);
    p(500, 1000);
  };
  rig.pass(RunReason::Launch);
  std::vector<FetchState> fetching;
  for (const auto& rows : rig.published) {
    const auto& f = rows[static_cast<std::size_t>(IncludedRole::Cleanup)].fetch;
    if (f.kind == Kind::Fetching) fetching.push_back(f);
  }
  ASSERT_EQ(fetching.size(), 4u);  // the start, 0 %, 1 %, 50 %
  EXPECT_FALSE(fetching[0].percent);
  EXPECT_EQ(fetching[1].percent, 0);
  // No time had passed at 1 %, so there is no estimate. At 50 % it is 2 s * 500 / 500 = 2 s.
  EXPECT_FALSE(fetching[2].remaining_s);
  EXPECT_EQ(fetching[3].percent, 50);
  EXPECT_EQ(fetching[3].remaining_s, 2u);
}

TEST(IncludedDownloads, AFailedStartLetsTheNextStartTryAgain) {
  auto state = std::make_shared<IncludedDownloadsState>();
  RunnerRig rig;
  // With all models on disk a pass downloads nothing and publishes just its opening rows, which
  // makes publications a count of passes.
  rig.on_disk = {std::string(kStreaming), std::string(kSmall), std::string(kNotes)};
  std::vector<std::function<void()>> jobs;
  bool launch_works = false;
  RunnerHost host;
  host.launch = [&](std::function<void()> job) {
    if (!launch_works) return false;
    jobs.push_back(std::move(job));
    return true;
  };
  host.after = [](std::chrono::milliseconds, std::function<void()>) {};
  // The launch is refused, so running must be false again or the next start would take the wake-up
  // path.
  start_included_runner(state, host, [&] { return rig.env(); });
  EXPECT_FALSE(state->running.load());
  EXPECT_TRUE(jobs.empty());

  launch_works = true;
  start_included_runner(state, host, [&] { return rig.env(); });
  EXPECT_TRUE(state->running.load());
  ASSERT_EQ(jobs.size(), 1u);
  // A start while the pass has not run yet only asks for another pass after it.
  start_included_runner(state, host, [&] { return rig.env(); });
  EXPECT_EQ(jobs.size(), 1u);
  const auto before = rig.published.size();
  auto job = jobs.front();
  // One job runs both passes: the request made meanwhile is picked up by the loop in run_passes.
  job();
  EXPECT_EQ(rig.published.size(), before + 2);  // two passes, one publication each
  // Idle now: a start runs a pass at once.
  start_included_runner(state, host, [&] { return rig.env(); });
  // running is still true here; it is the cleared busy flag that lets this start launch a job.
  EXPECT_EQ(jobs.size(), 2u);
}

// A pass that stops in the middle of a download leaves no row "fetching" for ever: the rows say
// the download stopped, and the next start runs a pass that fetches it.
TEST(IncludedDownloads, ARunnerThatStopsMidDownloadSaysSo) {
  auto state = std::make_shared<IncludedDownloadsState>();
  RunnerRig rig;
  rig.on_disk = {std::string(kSmall), std::string(kNotes)};
  // Reports some progress before throwing, so the rows stand at fetching when the pass breaks off.
  rig.during_fetch = [](const FetchProgress& p) {
    p(10, 100);
    throw std::runtime_error("the pass was torn down");
  };
  std::vector<std::function<void()>> jobs;
  RunnerHost host;
  host.launch = [&](std::function<void()> job) {
    jobs.push_back(std::move(job));
    return true;
  };
  host.after = [](std::chrono::milliseconds, std::function<void()>) {};
  start_included_runner(state, host, [&] { return rig.env(); });
  ASSERT_EQ(jobs.size(), 1u);
  // run_passes catches the exception, so the job returns normally.
  jobs.back()();
  ASSERT_FALSE(rig.published.empty());
  const auto& last = rig.published.back();
  // Both speech roles share the interrupted model, so both rows must change, while the cleanup row
  // below stays ready.
  for (auto role : {IncludedRole::Dictation, IncludedRole::MeetingSpeech}) {
    const auto& r = last[static_cast<std::size_t>(role)];
    EXPECT_EQ(r.fetch.kind, Kind::Failed);
    EXPECT_EQ(r.fetch.error, "The download stopped before it finished.");
  }
  EXPECT_EQ(last[static_cast<std::size_t>(IncludedRole::Cleanup)].fetch.kind, Kind::Ready);

  rig.during_fetch = nullptr;
  // The interrupted download left no retry delay behind, so this pass fetches at once although the
  // clock has not moved.
  start_included_runner(state, host, [&] { return rig.env(); });
  ASSERT_EQ(jobs.size(), 2u);
  jobs.back()();
  EXPECT_EQ(rig.published.back()[0].fetch.kind, Kind::Ready);
}

}  // namespace
}  // namespace velto_app_lib::settings
