// One meeting track's recognition feed, fed from a file as fast as it takes the audio: the
// real-time factor of the feed's own work with a stub stream (no model compute at all), and
// with the tiny streaming transducer. The track's 10 ms blocks wait in the feed's channel
// from the start; the feed thread's CPU time gives the figure for one core.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <chrono>

#include <benchmark/benchmark.h>

#include "velto_asr/nemotron/loading.hpp"
#include "velto_core/meeting/feed/feed.hpp"
#include "velto_core/meeting/feed/nemotron_model.hpp"

namespace {

using namespace velto_core::meeting;
using namespace velto_core::meeting::asr_feed;

const std::filesystem::path kModels(VELTO_TEST_MODELS_DIR);
constexpr std::size_t kBlock = 160;
constexpr double kTrackSeconds = 120.0;

std::vector<float> read_f32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> x(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  return x;
}

// The spoken clip end to end until the track is long enough.
const std::vector<float>& track_audio() {
  static const std::vector<float> audio = [] {
    const auto clip = read_f32(kModels / "speech" / "hello.f32");
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(kTrackSeconds * 16000));
    while (out.size() < static_cast<std::size_t>(kTrackSeconds * 16000)) {
      out.insert(out.end(), clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(std::min(clip.size(), std::size_t(kTrackSeconds * 16000) - out.size())));
    }
    return out;
  }();
  return audio;
}

// Answers at once: a word for every grain with sound, nothing for silence.
class StubStream final : public velto_asr::StreamingAsrEngine {
 public:
  std::string_view name() const override { return "stub"; }
  std::string_view model_id() const override { return "stub"; }
  velto_asr::EnginePlacement placement() const override { return velto_asr::cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return 0; }
  bool is_batch() const override { return false; }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float>) override { return {}; }
  std::expected<velto_asr::StreamPartial, velto_asr::AsrError> feed(std::span<const float> s) override {
    fed_ += s.size();
    float peak = 0;
    for (const float v : s) peak = std::max(peak, v < 0 ? -v : v);
    return velto_asr::StreamPartial{peak > 0.05f ? " word" : "", fed_, epoch_};
  }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> finalize_stream() override { return velto_asr::AsrTranscript{}; }
  void reset() override {
    fed_ = 0;
    ++epoch_;
  }
  std::chrono::nanoseconds wait_total() const override { return {}; }
  std::uint64_t paired_grain_count() const override { return 0; }

 private:
  std::uint64_t fed_ = 0;
  std::uint32_t epoch_ = 0;
};

struct StubModel final : SharedStreamingModel {
  std::string_view model_id() const override { return "stub"; }
  std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override {
    return std::make_unique<StubStream>();
  }
};

std::uint64_t thread_cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// 0: a stub (the feed's own work alone); 1: the tiny model; 2: a model of the real one's sizes.
std::shared_ptr<const SharedStreamingModel> bench_model(std::int64_t kind) {
  if (kind == 0) return std::make_shared<StubModel>();
  const auto folder = kind == 1 ? "nemotron" : "nemotron-full";
  auto loaded = velto_asr::nemotron::load_nemotron_shared_model(kModels / folder, "nemotron-speech-streaming-en-0.6b");
  if (!loaded) return nullptr;
  return shared_streaming_model(*loaded);
}

void BM_TrackFeed(benchmark::State& state) {
  const auto model = bench_model(state.range(0));
  if (!model) {
    state.SkipWithError("the streaming model did not load");
    return;
  }
  const auto& audio = track_audio();
  double feed_cpu_s = 0;
  std::uint64_t skipped = 0;
  std::uint64_t utterances = 0;
  for (auto _ : state) {
    // The whole track waits in the channel, so the feed takes it as fast as it can.
    auto [events, feed_side] = velto_base::thread::make_channel<TrackFeedEvent>();
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
      TrackBlock block;
      block.start = at;
      block.at_ms = at / 16;
      block.samples.assign(audio.begin() + static_cast<std::ptrdiff_t>(at),
                           audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + kBlock)));
      events.try_send(TrackFeedEvent::audio(std::move(block)));
    }
    events.release();
    auto [out, store_side] = velto_base::thread::make_channel<FeedMessage>();
    AsrFeedStart start;
    start.messages = std::move(feed_side);
    start.out = std::move(out);
    start.meeting_id = "01JBENCH000000000000000000";
    start.seq = std::make_shared<std::atomic<std::uint64_t>>(1);
    start.model = model;
    // Nothing is dropped for being late: the benchmark measures the work, not the pacing.
    start.settings.backlog_limit_samples = UINT64_MAX;
    const auto wall0 = std::chrono::steady_clock::now();
    const auto cpu0 = thread_cpu_ns();
    const auto report = run_asr_feed(std::move(start));
    const auto cpu_ns = thread_cpu_ns() - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
    feed_cpu_s += static_cast<double>(cpu_ns) / 1e9;
    skipped += report.skipped_samples;
    while (auto m = store_side.try_recv()) utterances += m->kind == FeedMessageKind::FinalUtterance;
  }
  const double audio_s = static_cast<double>(audio.size()) / 16000.0 * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
  state.counters["x_realtime_feed_cpu"] = audio_s / feed_cpu_s;
  state.counters["skipped_samples"] = static_cast<double>(skipped);
  state.counters["utterances"] = static_cast<double>(utterances) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TrackFeed)->Arg(0)->ArgName("tiny")->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_TrackFeed)->Arg(1)->ArgName("tiny")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_TrackFeed)->Arg(2)->ArgName("full_size")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
