// The live meeting session's own work, with track workers that do nothing but hand over what a
// meeting produces: the supervision loop's turns (every 250 ms of meeting time), the notices
// and gap rows, and the store writer taking one utterance per track every 4 s into a real
// meetings.redb, and the clock anchors the two tracks' recognition feeds keep of the blocks
// they are handed. Reported as times real time per simulated hour; resident memory after 10
// minutes and after 4 hours of such a meeting; the time from stop to a sealed row; and what a
// track's spool costs per hour of audio in 10 ms blocks, and how long one block holds the fan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <time.h>

#include <fmt/format.h>

#include "velto_base/clock/clock.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/handle.hpp"
#include "velto_core/meeting/session/store_writer.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/meeting/timeline/clock_anchors.hpp"
#include "velto_core/meeting/tracks/spool.hpp"

namespace {

namespace fs = std::filesystem;
namespace vthread = velto_base::thread;
using namespace velto_core::meeting;
using namespace velto_core::meeting::session;
using namespace std::chrono_literals;

std::string ulid(std::uint64_t n) { return fmt::format("01J{:023}", n); }

std::uint64_t resident_mb() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

fs::path fresh_folder(std::string_view name) {
  const auto folder = fs::temp_directory_path() / fmt::format("velto_session_bench_{}_{}", name, ::getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

store::Utterance utterance(const std::string& id, MeetingTrack track, std::uint64_t seq, std::uint64_t at_ms) {
  store::Utterance u;
  u.id = store::UtteranceId{id, seq};
  u.track = track;
  u.attribution = store::Attribution::provisional(track);
  u.text = u.raw_text = "so the next thing on the list is the quarterly numbers and who owns them";
  u.samples = store::Range{at_ms * 16, at_ms * 16 + 3 * 16000};
  u.host_ms = store::Range{at_ms, at_ms + 3000};
  u.slots = store::slots_of(u.samples);
  return u;
}

// Drives a session record's supervision loop and a real store writer through `hours` of meeting
// time on a manual clock; calls `at_minute` after every simulated minute.
template <class AtMinute>
void simulate(const fs::path& folder, std::uint64_t n, double hours, AtMinute at_minute) {
  auto db = store::open_meeting_database(folder);
  if (!db) return;
  const auto id = ulid(n);
  (void)(*db)->insert_meeting(store::MeetingRecord{.id = id});
  auto clock = std::make_shared<ManualMeetingClock>(1'000);
  velto_base::clock::ManualClock mono;
  MeetingSessionConfig config;
  config.meeting_id = id;
  config.store = *db;
  config.clock = clock;
  config.join_clock = JoinClock{&mono, [](std::chrono::nanoseconds) {}};
  MeetingSession s(std::move(config));
  s.hub = std::make_shared<MeetingEventHub>();
  auto subscriber = s.hub->subscribe();
  auto [ctl_tx, ctl_rx] = vthread::make_channel<SessionControl>();
  s.commands = std::move(ctl_rx);
  s.recording_start_ms = clock->now_ms();

  auto [in_tx, in_rx] = vthread::make_channel<FeedMessage>(kStoreChannelMessages);
  auto [fl_tx, fl_rx] = vthread::make_channel<FlushRequest>();
  auto [rp_tx, rp_rx] = vthread::make_channel<StoreWriterReport>();
  StoreWriterStart start{std::move(in_rx), std::move(fl_rx), std::move(rp_tx), s.notice_sender, s.notices_dropped, std::nullopt,
                         passes::SpeakerWriteContext{id, *db, {}, {}, {}, std::nullopt}, s.hub, 1000ms, &mono, "Me"};
  auto writer = *spawn_store_writer(std::move(start));

  // Each track's feed anchors the denoiser's 256-sample blocks, stamped when the capture passed
  // them on (a little late, by up to a hop).
  std::array<timeline::ClockAnchors, 2> anchors;
  std::uint64_t block_start = 0;
  const auto turns = static_cast<std::uint64_t>(hours * 3600 * 4);
  std::uint64_t seq = 1;
  for (std::uint64_t turn = 1; turn <= turns; ++turn) {
    clock->advance(250);
    mono.advance(250ms);
    const auto now = clock->now_ms();
    for (; block_start + 256 <= turn * 4000; block_start += 256) {
      const std::uint64_t host_ms = s.recording_start_ms + (block_start + 256) / 16 + (block_start * 7919 / 256) % 17;
      for (auto& track : anchors) track.add(block_start, host_ms);
    }
    for (auto& slot : s.slots) {
      slot.stats->first_system_ms.store(s.recording_start_ms);
      slot.stats->system_heard_ms.store(now);
      slot.stats->mic_loud_ms.store(now);
      slot.stats->last_feed_ms.store(now);
    }
    if (turn % 16 == 0) {
      (void)in_tx.send(FeedMessage{FeedMessageKind::FinalUtterance, utterance(id, MeetingTrack::Microphone, seq++, now)});
      (void)in_tx.send(FeedMessage{FeedMessageKind::FinalUtterance, utterance(id, MeetingTrack::System, seq++, now)});
    }
    if (turn % 240 == 0) {
      store::GapEvent gap{.track = MeetingTrack::System, .kind = store::GapKind::Silent, .range = {now * 16, now * 16 + 1600}, .at_ms = now};
      (void)in_tx.send(FeedMessage{FeedMessageKind::Gap, gap});
      at_minute(turn / 240);
    }
    // One loop turn: everything it does, then the stop it finds waiting.
    s.end_preset.reset();
    ctl_tx.send(SessionControl::Stop);
    run_supervision_loop(s);
    while (subscriber.try_recv()) {
    }
  }
  in_tx.release();
  (void)rp_rx.recv();
  (void)writer.join();
  write_gap_rows(s);
}

void BM_SessionWorkPerMeetingHour(benchmark::State& state) {
  velto_base::logging::CaptureSink quiet;
  std::uint64_t n = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const auto folder = fresh_folder("hour");
    state.ResumeTiming();
    simulate(folder, n++, 1.0, [](std::uint64_t) {});
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.counters["x_real_time"] = benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SessionWorkPerMeetingHour)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResidentMemoryOverFourHours(benchmark::State& state) {
  velto_base::logging::CaptureSink* quiet = nullptr;
  std::uint64_t at_10 = 0, at_240 = 0;
  for (auto _ : state) {
    const auto folder = fresh_folder("rss");
    quiet = new velto_base::logging::CaptureSink();
    simulate(folder, 1, 4.0, [&](std::uint64_t minute) {
      // The capture sink would grow with every log line; only the session's own memory counts.
      if (minute % 10 == 0) quiet->clear();
      if (minute == 10) at_10 = resident_mb();
      if (minute == 240) at_240 = resident_mb();
    });
    delete quiet;
    fs::remove_all(folder);
  }
  state.counters["rss_10min_mb"] = static_cast<double>(at_10);
  state.counters["rss_4h_mb"] = static_cast<double>(at_240);
}
BENCHMARK(BM_ResidentMemoryOverFourHours)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Workers that only wait for their input to end, as a quiet meeting's would.
struct IdleWorkers final : MeetingWorkerFactory {
  std::expected<LoadedEngine, std::string> load_engine() override { return LoadedEngine{"bench", {.model_id = "bench", .backend = "cpu"}}; }
  std::optional<std::expected<void, std::string>> prepare_speaker_lane() override { return std::nullopt; }
  std::expected<tracks::SpoolWriter, std::string> spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) override {
    auto w = tracks::spawn_spool_writer(std::move(spool), track);
    if (!w) return std::unexpected(tracks::spool_error_fmt(w.error()));
    return std::move(*w);
  }
  std::expected<FeedWorker, std::string> spawn_feed(FeedStart start) override {
    auto shared = std::make_shared<FeedStart>(std::move(start));
    return FeedWorker::spawn("velto-meeting-asr-bench", [shared](vthread::WorkerControl&) {
      while (shared->events.recv()) {
      }
      shared->out.release();
      return AsrFeedReport{};
    });
  }
  std::expected<vthread::Thread, std::string> spawn_boundary(MeetingTrack, vthread::Receiver<TrackBlock> blocks,
                                                             vthread::Sender<tracks::PauseMark>) override {
    auto rx = std::make_shared<vthread::Receiver<TrackBlock>>(std::move(blocks));
    return vthread::spawn("velto-meeting-boundary-bench", [rx] {
      while (rx->recv()) {
      }
    });
  }
  std::expected<SpeakerWorker, std::string> spawn_speaker(MeetingTrack, vthread::Receiver<TrackBlock>, vthread::Sender<LaneSpan>,
                                                          std::shared_ptr<tracks::LocalTraceFile>) override {
    return std::unexpected(std::string("no lane"));
  }
  std::expected<vthread::Thread, std::string> open_track(TrackStart start) override {
    auto shared = std::make_shared<TrackStart>(std::move(start));
    return vthread::spawn("velto-meeting-track-bench", [shared] {
      (void)shared->stop_requests.recv();
      shared->consumers.clear();
      shared->feed.reset();
      (void)shared->report.try_send(tracks::FanOutReport{.track = shared->track});
    });
  }
};

void BM_StopToSealed(benchmark::State& state) {
  velto_base::logging::CaptureSink quiet;
  const auto folder = fresh_folder("seal");
  auto db = store::open_meeting_database(folder);
  if (!db) {
    state.SkipWithError("no store");
    return;
  }
  std::vector<double> seal_ms;
  std::uint64_t n = 1;
  for (auto _ : state) {
    state.PauseTiming();
    MeetingSessionConfig c;
    c.meeting_id = ulid(n++);
    c.store = *db;
    c.clock = boot_clock();
    c.join_clock = real_join_clock();
    c.workers = std::make_shared<IdleWorkers>();
    c.passes = std::make_shared<PostStopPasses>();
    c.registry = std::make_shared<SessionRegistry>();
    auto handle = spawn_meeting_session_thread(std::move(c));
    if (!handle) {
      state.SkipWithError("the session did not start");
      return;
    }
    auto events = meeting_event_channel_new(handle->control());
    // Recording: the first loop turn has run once the phase came.
    (void)events.recv();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    handle->control().send(SessionControl::Stop);
    (void)handle->control().sealed->wait_for(30s);
    seal_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    (void)handle->join();
    state.ResumeTiming();
  }
  std::ranges::sort(seal_ms);
  state.counters["stop_to_sealed_p50_ms"] = seal_ms.empty() ? 0 : seal_ms[seal_ms.size() / 2];
  state.counters["stop_to_sealed_max_ms"] = seal_ms.empty() ? 0 : seal_ms.back();
  fs::remove_all(folder);
}
BENCHMARK(BM_StopToSealed)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One track's spool taking an hour of audio as 10 ms blocks, as fast as it can: the fan's
// thread converts and writes each block through the tap, the writer thread checkpoints and
// flushes. CPU per hour of audio, the process's and the fan's (this thread's) share of it, and
// how long one block holds the fan: the slowest and the 99.9th percentile.
void BM_SpoolWriterPerAudioHour(benchmark::State& state) {
  velto_base::logging::CaptureSink quiet;
  constexpr std::uint64_t kBlock = 160;
  constexpr std::uint64_t kBlocks = 3600 * 100;
  TrackBlock block;
  block.samples.resize(kBlock);
  for (std::size_t i = 0; i < block.samples.size(); ++i) block.samples[i] = 0.25f * std::sin(static_cast<float>(i) * 0.1f);
  std::uint64_t n = 1;
  double process_cpu_ms = 0;
  double tap_cpu_ms = 0;
  std::vector<double> take_us;
  take_us.reserve(kBlocks);
  double slowest_us = 0;
  double p999_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto folder = fresh_folder("spool");
    auto spool = tracks::create_meeting_spool(folder, ulid(n++));
    if (!spool) {
      state.SkipWithError("no spool");
      return;
    }
    auto writer = tracks::spawn_spool_writer(*spool, MeetingTrack::Microphone);
    if (!writer) {
      state.SkipWithError("no writer");
      return;
    }
    take_us.clear();
    const auto cpu_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    const auto tap_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    state.ResumeTiming();
    for (std::uint64_t b = 0; b < kBlocks; ++b) {
      block.start = b * kBlock;
      block.at_ms = b * 10;
      const auto t0 = std::chrono::steady_clock::now();
      (void)writer->tap->take(block);
      take_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    const auto tap_end = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    writer->tap.reset();
    (void)tracks::stop_spool_writer(std::move(writer->handle), 60s);
    state.PauseTiming();
    process_cpu_ms += cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    tap_cpu_ms += tap_end - tap_start;
    std::sort(take_us.begin(), take_us.end());
    slowest_us = std::max(slowest_us, take_us.back());
    p999_us = std::max(p999_us, take_us[take_us.size() * 999 / 1000]);
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.counters["cpu_ms_per_audio_hour"] = process_cpu_ms / static_cast<double>(state.iterations());
  state.counters["fan_cpu_ms_per_audio_hour"] = tap_cpu_ms / static_cast<double>(state.iterations());
  state.counters["block_us_slowest"] = slowest_us;
  state.counters["block_us_p999"] = p999_us;
}
BENCHMARK(BM_SpoolWriterPerAudioHour)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
