// The denoiser against its peers on the same mixtures, on material it was not tuned on (the
// generator's tuning used espeak-ng speech and noises made another way): speech of flite's and
// festival's voices and real recorded words, in white, pink, babble (real talkers), fan and
// typing noise at 0, 5 and 10 dB SNR, 48 kHz (bench/material/denoise_material.py). Ours runs in
// the capture chain (high-pass, resampling to 16 kHz, the denoiser with its dry mix);
// speexdsp's preprocessor gets the chain's 16 kHz output without our denoiser; RNNoise
// (WebAssembly, through Node.js) gets the 48 kHz mixture and its output goes through the chain
// without our denoiser. Each is scored against the clean speech through the same chain (a peer's
// output taken at its own delay, found on the clean speech alone) by the segmental SNR gain over
// the chain's plain output and the change of an intelligibility proxy (STOI). Ours and
// speexdsp's time per 10 ms of audio, in the chain's 160-sample blocks, are taken side by side,
// alternating, on the same audio; RNNoise's is its own report.
// The table is printed at the end with the worst condition beside the mean; the figures are
// also counters of one benchmark each.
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
#include <tuple>
#include <vector>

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
  double stoi_change = NAN;
  double us_per_10ms = NAN;
};

struct Condition {
  std::string source, noise;
  double snr_db = 0;
};

struct Row {
  Condition c;
  Score ours, speex, rnnoise;
};

std::vector<Row> g_table;

constexpr std::size_t kBlock = 160;  // the chain's 10 ms at 16 kHz

fs::path material(const std::string& name) { return fs::path(VELTO_BENCH_MATERIAL_DIR) / (name + ".f32"); }

// Scores of a processed signal against the clean speech, relative to the plain mixture.
void score(Score& s, std::span<const float> clean16, std::span<const float> plain16, std::span<const float> out) {
  s.gain_db = segmental_snr_db(clean16, out) - segmental_snr_db(clean16, plain16);
  s.stoi_change = stoi_proxy(clean16, out) - stoi_proxy(clean16, plain16);
}

// speexdsp's preprocessor with its default noise suppression.
struct Speex {
  SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(kBlock), 16000);
  std::array<spx_int16_t, kBlock> frame{};
  Speex() {
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  }
  ~Speex() { speex_preprocess_state_destroy(st); }
  void run(std::span<const float> in, float* out) {
    for (std::size_t i = 0; i < kBlock; ++i) frame[i] = static_cast<spx_int16_t>(std::clamp(in[i] * 32768.0f, -32768.0f, 32767.0f));
    speex_preprocess_run(st, frame.data());
    for (std::size_t i = 0; i < kBlock; ++i) out[i] = static_cast<float>(frame[i]) / 32768.0f;
  }
};

std::vector<float> speex_denoise(std::span<const float> in16) {
  Speex sp;
  std::vector<float> out(in16.size(), 0.0f);
  for (std::size_t at = 0; at + kBlock <= in16.size(); at += kBlock) sp.run(in16.subspan(at, kBlock), out.data() + at);
  return out;
}

// Ours and speexdsp's time per 10 ms on the same 16 kHz audio, in turns of a second each, the
// quickest of three passes.
std::pair<double, double> cpu_side_by_side(std::span<const float> plain16) {
  constexpr std::size_t kTurn = 100;  // blocks
  const std::size_t blocks = plain16.size() / kBlock;
  double ours = 1e300, speex = 1e300;
  std::vector<float> sink, out(kBlock);
  sink.reserve(plain16.size() + 1024);
  for (int pass = 0; pass < 3; ++pass) {
    auto d = GtcrnDenoiser::create(denoiser_model());
    if (!d) return {NAN, NAN};
    Speex sp;
    double t_ours = 0, t_speex = 0;
    for (std::size_t b = 0; b < blocks; b += kTurn) {
      const std::size_t end = std::min(blocks, b + kTurn);
      auto t0 = std::chrono::steady_clock::now();
      for (std::size_t i = b; i < end; ++i) (void)(*d)->stream_chunk(plain16.subspan(i * kBlock, kBlock), sink);
      auto t1 = std::chrono::steady_clock::now();
      for (std::size_t i = b; i < end; ++i) sp.run(plain16.subspan(i * kBlock, kBlock), out.data());
      auto t2 = std::chrono::steady_clock::now();
      t_ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
      t_speex += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    ours = std::min(ours, t_ours / static_cast<double>(blocks));
    speex = std::min(speex, t_speex / static_cast<double>(blocks));
  }
  return {ours, speex};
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

// What one speech source needs whatever the noise: its clean speech through the chain and each
// peer's delay on it.
struct Source {
  std::vector<float> speech48, clean16;
  std::size_t speex_lag = 0;
  std::optional<std::size_t> rnnoise_lag;
};

std::map<std::string, Source> g_sources;

const Source* source_of(const std::string& name) {
  if (auto it = g_sources.find(name); it != g_sources.end()) return &it->second;
  Source s;
  s.speech48 = read_f32(material("speech_" + name));
  auto clean = run_chain_48k(s.speech48, false);
  if (s.speech48.empty() || !clean) return nullptr;
  s.clean16 = std::move(*clean);
  s.speex_lag = delay_of(s.clean16, speex_denoise(s.clean16));
  if (auto r = rnnoise_denoise(s.speech48, nullptr)) s.rnnoise_lag = delay_of(s.clean16, *r);
  return &g_sources.emplace(name, std::move(s)).first->second;
}

std::span<const float> from(const std::vector<float>& x, std::size_t lag) { return std::span<const float>(x).subspan(std::min(lag, x.size())); }

void BM_DenoiserAgainstPeers(benchmark::State& state, Condition c) {
  const Source* src = source_of(c.source);
  const auto noise = read_f32(material("noise_" + c.noise));
  if (src == nullptr || noise.empty()) {
    state.SkipWithError("the benchmark's material is missing (bench/material/denoise_material.py)");
    return;
  }
  auto noisy48 = mix_at_snr(src->speech48, noise, c.snr_db);
  if (!noisy48) {
    state.SkipWithError(noisy48.error().c_str());
    return;
  }
  auto plain16 = run_chain_48k(*noisy48, false);
  auto ours16 = run_chain_48k(*noisy48, true);
  if (!plain16 || !ours16) {
    state.SkipWithError("the chain failed");
    return;
  }
  const auto& clean16 = src->clean16;
  Row row{c, {}, {}, {}};
  for (auto _ : state) {
    score(row.ours, clean16, *plain16, *ours16);
    score(row.speex, clean16, *plain16, from(speex_denoise(*plain16), src->speex_lag));
    std::tie(row.ours.us_per_10ms, row.speex.us_per_10ms) = cpu_side_by_side(*plain16);
    if (src->rnnoise_lag) {
      if (auto r = rnnoise_denoise(*noisy48, &row.rnnoise.us_per_10ms)) score(row.rnnoise, clean16, *plain16, from(*r, *src->rnnoise_lag));
    }
  }
  state.counters["input_segsnr_db"] = segmental_snr_db(clean16, *plain16);
  state.counters["input_stoi"] = stoi_proxy(clean16, *plain16);
  for (auto [name, sc] : {std::pair{"ours", &row.ours}, std::pair{"speexdsp", &row.speex}, std::pair{"rnnoise", &row.rnnoise}}) {
    state.counters[std::string(name) + "_gain_db"] = sc->gain_db;
    state.counters[std::string(name) + "_stoi_change"] = sc->stoi_change;
    state.counters[std::string(name) + "_us_per_10ms"] = sc->us_per_10ms;
  }
  g_table.push_back(row);
}

std::string cell(double v, const char* format = "{:6.2f}") { return std::isnan(v) ? std::string("   n/a") : fmt::format(fmt::runtime(format), v); }

void print_table() {
  if (g_table.empty()) return;
  std::printf("\n%-26s %27s   %27s\n", "", "segmental SNR gain (dB)", "STOI change (x100)");
  std::printf("%-26s %8s %9s %8s   %8s %9s %8s\n", "condition", "ours", "speexdsp", "RNNoise", "ours", "speexdsp", "RNNoise");
  struct Worst {
    double value = INFINITY, sum = 0;
    std::size_t n = 0;
    std::string where;
    void add(double v, const std::string& at) {
      if (std::isnan(v)) return;
      sum += v;
      ++n;
      if (v < value) {
        value = v;
        where = at;
      }
    }
  };
  Worst vs_speex, vs_rnnoise_babble, vs_rnnoise, stoi_ours, stoi_speex, stoi_rnnoise, cpu_ratio;
  double cpu_ours = 0, cpu_speex = 0, cpu_rnnoise = 0;
  std::size_t cpu_n = 0, rn_n = 0;
  for (const auto& r : g_table) {
    const std::string at = fmt::format("{} {} {:>2} dB", r.c.source, r.c.noise, r.c.snr_db);
    std::printf("%-26s %s    %s   %s   %s    %s   %s\n", at.c_str(), cell(r.ours.gain_db).c_str(), cell(r.speex.gain_db).c_str(),
                cell(r.rnnoise.gain_db).c_str(), cell(r.ours.stoi_change * 100).c_str(), cell(r.speex.stoi_change * 100).c_str(),
                cell(r.rnnoise.stoi_change * 100).c_str());
    vs_speex.add(r.ours.gain_db - r.speex.gain_db, at);
    vs_rnnoise.add(r.ours.gain_db - r.rnnoise.gain_db, at);
    if (r.c.noise == "babble") vs_rnnoise_babble.add(r.ours.gain_db - r.rnnoise.gain_db, at);
    stoi_ours.add(r.ours.stoi_change * 100, at);
    stoi_speex.add(r.speex.stoi_change * 100, at);
    stoi_rnnoise.add(r.rnnoise.stoi_change * 100, at);
    cpu_ratio.add(-r.ours.us_per_10ms / r.speex.us_per_10ms, at);
    cpu_ours += r.ours.us_per_10ms;
    cpu_speex += r.speex.us_per_10ms;
    ++cpu_n;
    if (!std::isnan(r.rnnoise.us_per_10ms)) {
      cpu_rnnoise += r.rnnoise.us_per_10ms;
      ++rn_n;
    }
  }
  auto line = [](const char* what, const Worst& w, double sign = 1) {
    if (w.n == 0) return;
    std::printf("%-44s worst %s (%s), mean %s\n", what, cell(sign * w.value).c_str(), w.where.c_str(),
                cell(sign * w.sum / static_cast<double>(w.n)).c_str());
  };
  std::printf("\n");
  line("gain, ours less speexdsp (dB)", vs_speex);
  line("gain, ours less RNNoise on babble (dB)", vs_rnnoise_babble);
  line("gain, ours less RNNoise (dB)", vs_rnnoise);
  line("STOI change x100, ours", stoi_ours);
  line("STOI change x100, speexdsp", stoi_speex);
  line("STOI change x100, RNNoise", stoi_rnnoise);
  line("CPU, ours over speexdsp, side by side", cpu_ratio, -1);
  std::printf("CPU per 10 ms (us, mean): ours %s, speexdsp %s, RNNoise %s (WebAssembly, its own timing)\n",
              cell(cpu_ours / static_cast<double>(cpu_n)).c_str(), cell(cpu_speex / static_cast<double>(cpu_n)).c_str(),
              cell(rn_n ? cpu_rnnoise / static_cast<double>(rn_n) : NAN).c_str());
}

const int g_registered = [] {
  for (const char* source : {"flite", "festival", "recorded"}) {
    for (const char* noise : {"white", "pink", "babble", "fan", "keyboard"}) {
      for (double snr : {0.0, 5.0, 10.0}) {
        const Condition c{source, noise, snr};
        benchmark::RegisterBenchmark(fmt::format("BM_DenoiserAgainstPeers/{}/{}/{}dB", source, noise, snr).c_str(),
                                     [c](benchmark::State& s) { BM_DenoiserAgainstPeers(s, c); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  std::atexit(print_table);
  return 0;
}();

}  // namespace
