#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

#include <kiss_fftr.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "velto_core/capture/resample.hpp"
#include "velto_core/meeting/echo/stage.hpp"

namespace velto_core::meeting::echo::testing {
namespace {

constexpr std::size_t kRate = 16000;
constexpr std::size_t kBlock = 160;
constexpr std::size_t kFrame = 1600;  // 100 ms

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::expected<std::vector<float>, std::string> decode_wav(const std::vector<std::uint8_t>& b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return std::unexpected(std::string("espeak-ng wrote no WAV"));
  std::uint32_t rate = 0;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const auto size = le32(b, at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 16 <= b.size()) rate = le32(b, at + 12);
    if (std::memcmp(&b[at], "data", 4) == 0) {
      at += 8;
      std::vector<float> pcm;
      for (; at + 1 < b.size(); at += 2) {
        pcm.push_back(static_cast<float>(static_cast<std::int16_t>(b[at] | b[at + 1] << 8)) / 32768.0f);
      }
      auto rs = capture::StreamingResampler::create(rate);
      if (!rs) return std::unexpected(rs.error());
      if (!*rs) return pcm;
      std::vector<float> out;
      if (auto r = (*rs)->process(pcm, out); !r) return std::unexpected(r.error());
      auto tail = (*rs)->flush();
      if (!tail) return std::unexpected(tail.error());
      out.insert(out.end(), tail->begin(), tail->end());
      return out;
    }
    at += 8 + size;
  }
  return std::unexpected(std::string("espeak-ng's WAV has no data"));
}

// Direct path first, then an exponentially decaying noise tail; the whole response carries
// a tenth of the energy (the echo 10 dB below what the loudspeaker plays).
std::vector<float> room_response(double rt60_s, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const auto len = static_cast<std::size_t>(kRate * std::min(1.2 * rt60_s + 0.05, 1.0));
  std::vector<double> h(len);
  double tail = 0.0;
  for (std::size_t n = 32; n < len; ++n) {
    h[n] = noise(rng) * std::exp(-6.9 * static_cast<double>(n) / (rt60_s * kRate));
    tail += h[n] * h[n];
  }
  for (auto& x : h) x /= std::sqrt(tail);
  h[0] = 1.5;
  double energy = 0.0;
  for (const double x : h) energy += x * x;
  std::vector<float> out(len);
  for (std::size_t n = 0; n < len; ++n) out[n] = static_cast<float>(h[n] * std::sqrt(0.1 / energy));
  return out;
}

// The far end through the room, `delay` samples late; by FFT, as a direct sum is slow unoptimised.
std::vector<float> echo_of(const std::vector<float>& far, const std::vector<float>& h, std::size_t delay) {
  std::size_t n = 1;
  while (n < far.size() + h.size()) n <<= 1;
  kiss_fftr_cfg fwd = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  kiss_fftr_cfg inv = kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr);
  std::vector<float> a(n, 0.0f), b(n, 0.0f);
  std::copy(far.begin(), far.end(), a.begin());
  std::copy(h.begin(), h.end(), b.begin());
  std::vector<kiss_fft_cpx> fa(n / 2 + 1), fb(n / 2 + 1);
  kiss_fftr(fwd, a.data(), fa.data());
  kiss_fftr(fwd, b.data(), fb.data());
  for (std::size_t k = 0; k < fa.size(); ++k) {
    const auto x = fa[k], y = fb[k];
    fa[k] = {(x.r * y.r - x.i * y.i) / static_cast<float>(n), (x.r * y.i + x.i * y.r) / static_cast<float>(n)};
  }
  kiss_fftri(inv, fa.data(), a.data());
  kiss_fftr_free(fwd);
  kiss_fftr_free(inv);
  std::vector<float> out(far.size(), 0.0f);
  for (std::size_t i = delay; i < out.size(); ++i) out[i] = a[i - delay];
  return out;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double e = 0.0;
  for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

std::size_t at_s(double s) { return static_cast<std::size_t>(s * kRate); }

// Scaled so that the voiced part has an RMS of 0.1 (-20 dBFS).
std::vector<float> at_speech_level(const std::vector<float>& x) {
  float peak = 0.0f;
  for (const float v : x) peak = std::max(peak, std::abs(v));
  double e = 0.0;
  std::size_t n = 0;
  for (const float v : x) {
    if (std::abs(v) > 0.01f * peak) {
      e += static_cast<double>(v) * v;
      ++n;
    }
  }
  const double rms = n > 0 ? std::sqrt(e / static_cast<double>(n)) : 1.0;
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] * 0.1 / rms);
  return out;
}

// Sums over the 100 ms frames of [from, to) in which the near end speaks.
struct NearSums {
  double wanted = 0.0;  // near end and noise
  double out = 0.0;
  double error = 0.0;   // output minus the wanted signal
};

NearSums near_sums(const EchoScene& sc, const std::vector<float>& out, double from_s, double to_s) {
  NearSums s;
  for (std::size_t f = at_s(from_s); f + kFrame <= std::min(at_s(to_s), out.size()); f += kFrame) {
    if (energy(sc.near, f, f + kFrame) < 1e-5 * kFrame) continue;
    for (std::size_t i = f; i < f + kFrame; ++i) {
      const double want = static_cast<double>(sc.near[i]) + sc.noise[i];
      s.wanted += want * want;
      s.out += static_cast<double>(out[i]) * out[i];
      s.error += (out[i] - want) * (out[i] - want);
    }
  }
  return s;
}

double db(double num, double den) { return 10.0 * std::log10(std::max(num, 1e-30) / std::max(den, 1e-30)); }

}  // namespace

std::vector<float> uniform_noise(std::size_t n, std::uint32_t seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

std::expected<std::vector<float>, std::string> espeak_speech(std::string_view text, std::string_view voice) {
  const std::string cmd = "espeak-ng --stdout -v '" + std::string(voice) + "' '" + std::string(text) + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::unexpected(std::string("espeak-ng would not start"));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  if (pclose(p) != 0) return std::unexpected(std::string("espeak-ng failed; is it installed?"));
  return decode_wav(bytes);
}

std::expected<std::vector<float>, std::string> far_end_speech() {
  return espeak_speech(
      "Good morning everyone, thanks for joining the call. Today we will review the quarterly numbers and then talk about "
      "the roadmap for next year. Please keep your questions until the end of the presentation, we have a lot to cover.",
      "en");
}

std::expected<std::vector<float>, std::string> near_end_speech() {
  return espeak_speech(
      "I have a question about the budget, could you repeat the last figure please? I think the total was different in "
      "the email you sent yesterday.",
      "en-us+f3");
}

std::expected<EchoScene, std::string> make_echo_scene(const std::vector<float>& far_speech, const std::vector<float>& near_speech,
                                                      const SceneConfig& cfg) {
  if (far_speech.empty() || near_speech.empty()) return std::unexpected(std::string("no speech for the scene"));
  const auto total = at_s(kSceneSeconds);
  const auto far_voice = at_speech_level(far_speech);
  const auto near_voice = at_speech_level(near_speech);
  EchoScene sc;
  sc.config = cfg;
  sc.reference.assign(total, 0.0f);
  for (std::size_t i = 0; i < total; ++i) {
    if (i >= at_s(kNearAloneAt) && i < at_s(kFarAgainAt)) continue;
    sc.reference[i] = far_voice[i % far_voice.size()];
  }
  auto played = sc.reference;
  if (cfg.saturate) {
    for (auto& x : played) x = std::tanh(3.0f * x) / 3.0f;
  }
  const auto h = room_response(cfg.rt60_s, 7);
  sc.echo = echo_of(played, h, static_cast<std::size_t>(cfg.delay_ms) * 16);
  if (cfg.jump_to_ms > 0) {
    const auto moved = echo_of(played, h, static_cast<std::size_t>(cfg.jump_to_ms) * 16);
    const auto jump = static_cast<std::ptrdiff_t>(at_s(cfg.jump_at_s));
    std::copy(moved.begin() + jump, moved.end(), sc.echo.begin() + jump);
  }
  if (!cfg.leak) std::fill(sc.echo.begin(), sc.echo.end(), 0.0f);
  sc.near.assign(total, 0.0f);
  for (std::size_t i = at_s(cfg.near_at_s); i < at_s(kFarAgainAt); ++i) sc.near[i] = near_voice[(i - at_s(cfg.near_at_s)) % near_voice.size()];
  sc.noise.assign(total, 0.0f);
  if (cfg.noise_dbfs) {
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, static_cast<float>(std::pow(10.0, *cfg.noise_dbfs / 20.0)));
    for (auto& x : sc.noise) x = n(rng);
  }
  sc.mic.resize(total);
  for (std::size_t i = 0; i < total; ++i) sc.mic[i] = sc.echo[i] + sc.near[i] + sc.noise[i];
  return sc;
}

std::size_t output_latency(const EchoScene& sc, const std::vector<float>& out) {
  // The lag that best lines the output up with what the near end said alone.
  const auto from = at_s(kNearAloneAt + 0.5), to = at_s(kFarAgainAt);
  std::size_t best = 0;
  double best_c = -1e300;
  for (std::size_t lag = 0; lag <= 1024; ++lag) {
    double c = 0.0;
    for (std::size_t i = from; i + lag < to; i += 2) c += static_cast<double>(sc.near[i]) * out[i + lag];
    if (c > best_c) {
      best_c = c;
      best = lag;
    }
  }
  return best;
}

EchoScore score_echo_output(const EchoScene& sc, const std::vector<float>& delayed) {
  EchoScore score;
  score.latency_samples = output_latency(sc, delayed);
  std::vector<float> out(delayed.size(), 0.0f);
  std::copy(delayed.begin() + static_cast<std::ptrdiff_t>(score.latency_samples), delayed.end(), out.begin());
  if (sc.config.leak) {
    double echo = 0.0, left = 0.0;
    for (const auto& [from, to] : {std::pair{4.0, kDoubleTalkAt}, std::pair{kFarAgainAt + 0.5, kSceneSeconds}}) {
      echo += energy(sc.echo, at_s(from), at_s(to));
      left += energy(out, at_s(from), at_s(to));
    }
    score.erle_db = db(echo, left);
  }
  const auto both = near_sums(sc, out, sc.config.near_at_s, kNearAloneAt);
  score.double_talk_sdr_db = db(both.wanted, both.error);
  // Without a leak the near end never has echo beside it; with one, once the far end's tail has died.
  const auto clean_from = sc.config.leak ? kNearAloneAt + 0.5 : sc.config.near_at_s;
  const auto clean = near_sums(sc, out, clean_from, kFarAgainAt);
  score.taken_db = db(clean.wanted, clean.out);
  const auto first = near_sums(sc, out, clean_from, clean_from + 0.5);
  score.taken_first_half_s_db = db(first.wanted, first.out);
  return score;
}

std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::expected<StageRun, std::string> run_echo_stage(const EchoScene& sc, EchoPair pair) {
  auto& stage = *pair.stage;
  if (stage.bypass) return std::unexpected(std::string("the echo canceller did not load"));
  const auto total = sc.mic.size() / kBlock * kBlock;
  StageRun run;
  run.out.assign(sc.mic.size(), 0.0f);
  std::vector<TrackBlock> done;
  const auto on_delay = [](std::int64_t applied, int delay_ms) { return std::llabs(applied - (delay_ms * 16 - kReferenceLeadSamples)) <= 48; };
  const auto& cfg = sc.config;
  const auto keep = [&] {
    for (const auto& b : done) std::copy(b.samples.begin(), b.samples.end(), run.out.begin() + static_cast<std::ptrdiff_t>(b.start));
    done.clear();
  };
  const auto t0 = thread_cpu_ns();
  for (std::size_t at = 0; at < total; at += kBlock) {
    const auto ms = at / 16;
    const auto from = static_cast<std::ptrdiff_t>(at);
    const auto to = static_cast<std::ptrdiff_t>(at + kBlock);
    pair.sender->offer(TrackBlock{{sc.reference.begin() + from, sc.reference.begin() + to}, at, ms, false, {}});
    stage.push_microphone(TrackBlock{{sc.mic.begin() + from, sc.mic.begin() + to}, at, ms, false, {}}, done);
    keep();
    const auto now_s = static_cast<double>(at + kBlock) / kRate;
    if (!run.lock_s && stage.tracker.locked && on_delay(stage.tracker.applied, cfg.delay_ms)) run.lock_s = now_s;
    if (cfg.jump_to_ms > 0 && now_s >= cfg.jump_at_s && !run.follow_s && on_delay(stage.tracker.applied, cfg.jump_to_ms)) {
      run.follow_s = now_s - cfg.jump_at_s;
    }
  }
  stage.drain(done);
  run.thread_cpu_us_per_10ms = static_cast<double>(thread_cpu_ns() - t0) / 1000.0 / (static_cast<double>(total) / kBlock);
  keep();
  run.trace = echo_stage_report(stage, std::nullopt);
  return run;
}

std::expected<StageRun, std::string> run_echo_stage(const EchoScene& sc) { return run_echo_stage(sc, load_echo_canceller()); }

}  // namespace velto_core::meeting::echo::testing
