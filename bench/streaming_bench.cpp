// The streaming engine's own work per 560 ms grain (front end, tensor preparation, the hop
// to the engine thread and back, the decoding loop), apart from the time inside ONNX
// Runtime; and the feature front end alone against real time.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include "velto_asr/nemotron/loading.hpp"
#include "velto_asr/nemotron/streaming_engine.hpp"
#include "velto_base/onnx/session_options.hpp"

namespace {

using namespace velto_asr::nemotron;

const std::filesystem::path kModels(VELTO_TEST_MODELS_DIR);

std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(11);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// The 65 frames of one grain out of a buffer of the size the chunker keeps (~1.4 s).
void BM_FrontEndGrain(benchmark::State& state) {
  const auto fb = streaming_filterbank();
  LogMelScratch scratch(fb);
  const auto x = noise(21760);
  std::vector<float> tensor(kMelBands * kGrainTensorFrames);
  for (auto _ : state) {
    scratch.compute_frames(x, 60, kGrainTensorFrames, tensor.data(), kGrainTensorFrames, 0);
    benchmark::DoNotOptimize(tensor.data());
  }
  // Audio seconds per second of work: 0.56 s of new audio per grain.
  state.counters["x_realtime"] =
      benchmark::Counter(0.56 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrontEndGrain)->Unit(benchmark::kMicrosecond);

// The whole-clip front end over ten seconds.
void BM_FrontEndClip(benchmark::State& state) {
  const auto fb = streaming_filterbank();
  const auto x = noise(160000);
  for (auto _ : state) benchmark::DoNotOptimize(compute_log_mel(fb, x));
  state.counters["x_realtime"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrontEndClip)->Unit(benchmark::kMicrosecond);

std::uint64_t thread_cpu_nanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct Loaded {
  murrow::Vocabulary vocab;
  NemotronDims dims;
  std::unique_ptr<OnnxNemotronRunner> runner;
};

// The runner on a model folder's sessions, optionally with one intra-op thread so that all
// of a run's work lands on the calling thread.
std::optional<Loaded> load_runner(const std::filesystem::path& folder, bool one_thread) {
  auto vocab = murrow::read_tokenizer_model(folder);
  auto options = streaming_session_options();
  if (!vocab || !options) return std::nullopt;
  if (one_thread) options->SetIntraOpNumThreads(1);
  auto encoder = std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), (folder / "encoder.onnx").c_str(), *options);
  auto decoder =
      std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), (folder / "decoder_joint.onnx").c_str(), *options);
  NemotronDims dims;
  dims.vocab_bound = dims.blank_id = vocab->size();
  if (folder.filename() != "nemotron-full") {
    dims.encoder_layers = 2;
    dims.channel_cache_len = 4;
    dims.model_width = 8;
    dims.time_cache_len = 3;
  }
  auto runner = std::make_unique<OnnxNemotronRunner>(std::move(encoder), std::move(decoder), dims);
  return Loaded{std::move(*vocab), dims, std::move(runner)};
}

// The engine's work for one grain on one thread, counted in CPU time of that thread so that
// other load on the machine does not count: the 65 frames of the front end, the grain
// tensor, the encoder step's tensors, the greedy decoding loop and the text of the ids.
// Time inside the sessions' runs (one intra-op thread, so all on this thread) is taken out.
void BM_GrainOwnWork(benchmark::State& state, const char* folder_name) {
  auto loaded = load_runner(kModels / folder_name, true);
  if (!loaded) {
    state.SkipWithError("the benchmark models are missing");
    return;
  }
  auto& runner = *loaded->runner;
  const auto fb = streaming_filterbank();
  LogMelScratch scratch(fb);
  const auto suppressed = murrow::language_tag_tokens(loaded->vocab);
  const auto x = noise(21760);
  NemotronState nemo = new_nemotron_state(loaded->dims);
  const auto session = runner.session_time();
  std::uint64_t cpu = 0;
  const auto session_before = session->thread_cpu.load();
  for (auto _ : state) {
    const auto start = thread_cpu_nanos();
    ArrayF tensor = ArrayF::zeros({1, static_cast<std::int64_t>(kMelBands), static_cast<std::int64_t>(kGrainTensorFrames)});
    scratch.compute_frames(x, 60, kGrainTensorFrames, tensor.data.data(), kGrainTensorFrames, 0);
    GrainInput input{std::move(tensor), std::move(nemo), kGrainTensorFrames};
    const GrainInput* inputs[] = {&input};
    auto encoded = runner.encode_grains(inputs);
    DecoderState decoder = input.state.decoder;
    auto ids = runner.decode_grain((*encoded)[0], decoder);
    nemo = NemotronState{EncoderCache{std::move((*encoded)[0].next_last_channel),
                                      std::move((*encoded)[0].next_last_time),
                                      std::move((*encoded)[0].next_last_channel_len)},
                         std::move(decoder)};
    std::string text;
    for (auto id : *ids) {
      if (id < loaded->vocab.size() && std::find(suppressed.begin(), suppressed.end(), id) == suppressed.end()) {
        text += murrow::decode_piece(loaded->vocab[id]);
      }
    }
    benchmark::DoNotOptimize(text);
    input = GrainInput{};  // the pre-grain state goes here, as on the engine thread
    cpu += thread_cpu_nanos() - start;
  }
  const double n = static_cast<double>(state.iterations());
  const double session_cpu = static_cast<double>(session->thread_cpu.load() - session_before);
  state.counters["own_cpu_us_per_grain"] = (static_cast<double>(cpu) - session_cpu) / n / 1e3;
  state.counters["onnxruntime_cpu_us_per_grain"] = session_cpu / n / 1e3;
}
BENCHMARK_CAPTURE(BM_GrainOwnWork, tiny, "nemotron")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GrainOwnWork, full_size, "nemotron-full")->Unit(benchmark::kMicrosecond);

// One grain through the stream on the runtime sessions of a model folder ("nemotron": the
// tiny caches; "nemotron-full": the real model's sizes, 24 layers, width 1024). The model's
// own arithmetic is trivial, so what is left beside the session time is the engine's work.
void BM_StreamGrain(benchmark::State& state, const char* folder_name) {
  const auto folder = kModels / folder_name;
  auto vocab = murrow::read_tokenizer_model(folder);
  auto encoder = load_plain_encoder(folder);
  auto options = streaming_session_options();
  if (!vocab || !encoder || !options) {
    state.SkipWithError("the benchmark models are missing");
    return;
  }
  auto decoder =
      std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), (folder / "decoder_joint.onnx").c_str(), *options);
  NemotronDims dims;
  dims.vocab_bound = dims.blank_id = vocab->size();
  const bool full = std::string(folder_name) == "nemotron-full";
  if (!full) {
    dims.encoder_layers = 2;
    dims.channel_cache_len = 4;
    dims.model_width = 8;
    dims.time_cache_len = 3;
  }
  auto runner = std::make_unique<OnnxNemotronRunner>(std::move(*encoder), std::move(decoder), dims);
  auto session_time = runner->session_time();
  auto handle = start_nemotron_engine(std::move(runner), false, std::make_shared<Batch2Stats>());
  NemotronParts parts{std::move(*handle), std::make_shared<const murrow::Vocabulary>(*vocab),
                      std::make_shared<const murrow::MelFilterbank>(streaming_filterbank()),
                      std::make_shared<const std::vector<std::uint64_t>>(murrow::language_tag_tokens(*vocab)), dims};
  NemotronStreamingEngine engine(parts, "nemotron-speech-streaming-en-0.6b", std::nullopt);
  const auto x = noise(kGrainSamples);
  // Reach the steady state: look-back present, buffer trimmed.
  for (int i = 0; i < 4; ++i) (void)engine.feed(x);

  const auto session_before = session_time->wall.load();
  const auto wall_before = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto p = engine.feed(x);
    if (!p) state.SkipWithError("a grain failed");
  }
  const double wall_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall_before).count();
  const double session_ns = static_cast<double>(session_time->wall.load() - session_before);
  const double n = static_cast<double>(state.iterations());
  state.counters["own_us_per_grain"] = (wall_ns - session_ns) / n / 1e3;
  state.counters["onnxruntime_us_per_grain"] = session_ns / n / 1e3;
}
BENCHMARK_CAPTURE(BM_StreamGrain, tiny, "nemotron")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StreamGrain, full_size, "nemotron-full")->Unit(benchmark::kMicrosecond);

}  // namespace
