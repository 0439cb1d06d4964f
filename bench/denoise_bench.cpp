// The denoiser against its peers on the same mixtures: espeak-ng speech in white noise and in
// babble at 0, 5 and 10 dB SNR, 48 kHz. Ours runs in the capture chain (high-pass, resampling
// to 16 kHz, the denoiser with its dry mix); speexdsp's preprocessor gets the chain's 16 kHz
// output without our denoiser; RNNoise (WebAssembly, through Node.js) gets the 48 kHz mixture
// and its output goes through the chain without our denoiser. Each is scored by the segmental
// SNR gain over the chain's plain output against the clean speech through the same chain (a
// peer's output taken at its own delay, found on the clean speech alone), and by its
// processing time per 10 ms of audio.
// The table is printed at the end; the figures are also counters of one benchmark each.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "velto_core/capture/denoise.hpp"
#include "velto_core/capture/denoise_quality.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velto_core::capture;

std::vector<float> read_f32(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

void write_f32(const fs::path& path, std::span<const float> x) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
}

// A peer's delay in samples (below 50 ms): where its output of the clean speech lines up best.
std::size_t delay_of(std::span<const float> clean, std::span<const float> processed) {
  std::size_t best_lag = 0;
  double best = -1e300;
  for (std::size_t lag = 0; lag <= 800 && lag < processed.size(); ++lag) {
    double dot = 0;
    for (std::size_t i = 0; i + lag < processed.size() && i < clean.size(); ++i) dot += static_cast<double>(clean[i]) * processed[i + lag];
    if (dot > best) {
      best = dot;
      best_lag = lag;
    }
  }
  return best_lag;
}

struct Score {
  double gain_db = NAN;
  double us_per_10ms = NAN;
};

struct Condition {
  std::string noise;
  double snr_db = 0;
};

struct Row {
  Score ours, speex, rnnoise;
};

std::map<std::string, Row> g_table;

std::string key(const Condition& c) { return fmt::format("{} {:>2} dB", c.noise, c.snr_db); }

// The chain's plain and denoised output, the denoiser's own time.
Score run_ours(std::span<const float> clean16, std::span<const float> plain16, std::span<const float> noisy48, double in_db) {
  Score s;
  auto out = run_chain_48k(noisy48, true);
  if (!out) return s;
  s.gain_db = segmental_snr_db(clean16, *out) - in_db;
  auto d = GtcrnDenoiser::create(denoiser_model());
  if (!d) return s;
  std::vector<float> sink;
  sink.reserve(plain16.size() + 1024);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < plain16.size(); at += 160) (void)(*d)->stream_chunk(plain16.subspan(at, std::min<std::size_t>(160, plain16.size() - at)), sink);
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  s.us_per_10ms = us / (static_cast<double>(plain16.size()) / 160.0);
  return s;
}

// speexdsp's preprocessor with its default noise suppression; its time per 160-sample frame.
std::vector<float> speex_denoise(std::span<const float> in16, double* us_per_frame) {
  SpeexPreprocessState* st = speex_preprocess_state_init(160, 16000);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  std::vector<float> out(in16.size(), 0.0f);
  std::array<spx_int16_t, 160> frame{};
  double us = 0;
  std::size_t frames = 0;
  for (std::size_t at = 0; at + 160 <= in16.size(); at += 160, ++frames) {
    for (std::size_t i = 0; i < 160; ++i) frame[i] = static_cast<spx_int16_t>(std::clamp(in16[at + i] * 32768.0f, -32768.0f, 32767.0f));
    const auto t0 = std::chrono::steady_clock::now();
    speex_preprocess_run(st, frame.data());
    us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    for (std::size_t i = 0; i < 160; ++i) out[at + i] = static_cast<float>(frame[i]) / 32768.0f;
  }
  speex_preprocess_state_destroy(st);
  if (us_per_frame != nullptr) *us_per_frame = us / static_cast<double>(std::max<std::size_t>(frames, 1));
  return out;
}

Score run_speex(std::span<const float> clean16, std::span<const float> plain16, double in_db) {
  Score s;
  const std::size_t lag = delay_of(clean16, speex_denoise(clean16, nullptr));
  const auto out = speex_denoise(plain16, &s.us_per_10ms);
  s.gain_db = segmental_snr_db(clean16, std::span<const float>(out).subspan(std::min(lag, out.size()))) - in_db;
  return s;
}

// RNNoise through Node.js on 48 kHz audio, its output brought to 16 kHz by the chain without
// our denoiser; nothing when the peer is not installed.
std::optional<std::vector<float>> rnnoise_denoise(std::span<const float> in48, double* us_per_frame) {
  const fs::path peers = fs::path(VELTO_SOURCE_DIR) / "bench" / "peers";
  if (!fs::exists(peers / "node_modules" / "@jitsi" / "rnnoise-wasm")) return std::nullopt;
  const fs::path dir = fs::temp_directory_path() / fmt::format("velto_denoise_bench_{}", ::getpid());
  fs::create_directories(dir);
  write_f32(dir / "in.f32", in48);
  const std::string command =
      fmt::format("node '{}' '{}' '{}'", (peers / "rnnoise.mjs").string(), (dir / "in.f32").string(), (dir / "out.f32").string());
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[64] = {};
  const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  std::optional<std::vector<float>> out;
  if (read && status == 0) {
    if (auto out16 = run_chain_48k(read_f32(dir / "out.f32"), false)) {
      out = std::move(*out16);
      if (us_per_frame != nullptr) *us_per_frame = std::atof(line);
    }
  }
  fs::remove_all(dir);
  return out;
}

Score run_rnnoise(std::span<const float> clean16, std::span<const float> clean48, std::span<const float> noisy48, double in_db) {
  Score s;
  const auto clean_out = rnnoise_denoise(clean48, nullptr);
  const auto out = rnnoise_denoise(noisy48, &s.us_per_10ms);
  if (!clean_out || !out) return s;
  const std::size_t lag = delay_of(clean16, *clean_out);
  s.gain_db = segmental_snr_db(clean16, std::span<const float>(*out).subspan(std::min(lag, out->size()))) - in_db;
  return s;
}

void BM_DenoiserAgainstPeers(benchmark::State& state, Condition c) {
  const fs::path models(VELTO_TEST_MODELS_DIR);
  const auto speech = read_f32(models / "denoise" / "speech48.f32");
  const auto noise = read_f32(models / "denoise" / (c.noise + "48.f32"));
  auto clean16 = run_chain_48k(speech, false);
  auto noisy48 = mix_at_snr(speech, noise, c.snr_db);
  if (!clean16 || !noisy48) {
    state.SkipWithError("the mixture could not be made");
    return;
  }
  auto plain16 = run_chain_48k(*noisy48, false);
  if (!plain16) {
    state.SkipWithError(plain16.error().c_str());
    return;
  }
  const double in_db = segmental_snr_db(*clean16, *plain16);
  Row row;
  for (auto _ : state) {
    row.ours = run_ours(*clean16, *plain16, *noisy48, in_db);
    row.speex = run_speex(*clean16, *plain16, in_db);
    row.rnnoise = run_rnnoise(*clean16, speech, *noisy48, in_db);
  }
  state.counters["input_segsnr_db"] = in_db;
  state.counters["ours_gain_db"] = row.ours.gain_db;
  state.counters["speexdsp_gain_db"] = row.speex.gain_db;
  state.counters["rnnoise_gain_db"] = row.rnnoise.gain_db;
  state.counters["ours_us_per_10ms"] = row.ours.us_per_10ms;
  state.counters["speexdsp_us_per_10ms"] = row.speex.us_per_10ms;
  state.counters["rnnoise_us_per_10ms"] = row.rnnoise.us_per_10ms;
  g_table[key(c)] = row;
}

void print_table() {
  if (g_table.empty()) return;
  auto cell = [](double v) { return std::isnan(v) ? std::string("   n/a") : fmt::format("{:6.2f}", v); };
  std::printf("\nSegmental SNR gain (dB)      ours  speexdsp  RNNoise\n");
  std::array<double, 3> cpu{0, 0, 0};
  std::array<std::size_t, 3> n{0, 0, 0};
  for (const auto& [name, r] : g_table) {
    std::printf("  %-24s %s    %s   %s\n", name.c_str(), cell(r.ours.gain_db).c_str(), cell(r.speex.gain_db).c_str(),
                cell(r.rnnoise.gain_db).c_str());
    const std::array<double, 3> us{r.ours.us_per_10ms, r.speex.us_per_10ms, r.rnnoise.us_per_10ms};
    for (std::size_t i = 0; i < 3; ++i) {
      if (!std::isnan(us[i])) {
        cpu[i] += us[i];
        ++n[i];
      }
    }
  }
  auto mean = [&](std::size_t i) { return n[i] == 0 ? NAN : cpu[i] / static_cast<double>(n[i]); };
  std::printf("CPU per 10 ms of audio (us)  %s    %s   %s\n", cell(mean(0)).c_str(), cell(mean(1)).c_str(), cell(mean(2)).c_str());
}

const int g_registered = [] {
  for (const char* noise : {"white", "babble"}) {
    for (double snr : {0.0, 5.0, 10.0}) {
      const Condition c{noise, snr};
      benchmark::RegisterBenchmark(fmt::format("BM_DenoiserAgainstPeers/{}/{}dB", noise, snr).c_str(),
                                   [c](benchmark::State& s) { BM_DenoiserAgainstPeers(s, c); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  std::atexit(print_table);
  return 0;
}();

}  // namespace
