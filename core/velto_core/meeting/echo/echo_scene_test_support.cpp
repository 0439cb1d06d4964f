#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

#include <kiss_fftr.h>
#include <stdio.h>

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

// Direct path first, then an exponentially decaying noise tail (RT60 300 ms).
std::vector<float> room_response(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const std::size_t len = kRate * 4 / 10;
  std::vector<float> h(len);
  double energy = 0.0;
  for (std::size_t n = 0; n < len; ++n) {
    h[n] = noise(rng) * std::exp(-6.9f * static_cast<float>(n) / (0.3f * kRate));
    energy += static_cast<double>(h[n]) * h[n];
  }
  for (auto& x : h) x = static_cast<float>(x / std::sqrt(energy));
  h[0] = 1.5f;
  return h;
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

std::expected<SceneResult, std::string> run_echo_scene(const std::vector<float>& far_speech, const std::vector<float>& near_speech,
                                                       const SceneConfig& cfg) {
  if (far_speech.empty()) return std::unexpected(std::string("no far-end speech"));
  const auto total = static_cast<std::size_t>(cfg.seconds * kRate) / kBlock * kBlock;
  std::vector<float> far(total);
  for (std::size_t i = 0; i < total; ++i) far[i] = far_speech[i % far_speech.size()] * cfg.far_gain;
  const auto h = room_response(7);
  auto mic = echo_of(far, h, static_cast<std::size_t>(cfg.delay_ms) * 16);
  const auto jump_at = static_cast<std::size_t>(cfg.jump_at_s * kRate);
  if (cfg.jump_to_ms > 0) {
    const auto moved = echo_of(far, h, static_cast<std::size_t>(cfg.jump_to_ms) * 16);
    std::copy(moved.begin() + static_cast<std::ptrdiff_t>(jump_at), moved.end(), mic.begin() + static_cast<std::ptrdiff_t>(jump_at));
  }
  for (auto& x : mic) x *= cfg.echo_gain;
  const auto echo = mic;
  std::vector<float> near(total, 0.0f);
  const auto near_at = cfg.near_at_s < 0 ? total : static_cast<std::size_t>(cfg.near_at_s * kRate);
  for (std::size_t i = 0; i < near_speech.size() && near_at + i < total; ++i) near[near_at + i] = near_speech[i] * cfg.near_gain;
  for (std::size_t i = 0; i < total; ++i) mic[i] += near[i];

  auto pair = load_echo_canceller();
  auto& stage = *pair.stage;
  if (stage.bypass) return std::unexpected(std::string("the echo canceller did not load"));
  std::vector<float> out(total, 0.0f);
  std::vector<TrackBlock> done;
  SceneResult res;
  const auto on_delay = [](std::int64_t applied, int delay_ms) { return std::llabs(applied - (delay_ms * 16 - kReferenceLeadSamples)) <= 48; };
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < total; at += kBlock) {
    const auto ms = at / 16;
    pair.sender->offer(TrackBlock{{far.begin() + static_cast<std::ptrdiff_t>(at), far.begin() + static_cast<std::ptrdiff_t>(at + kBlock)}, at, ms, false, {}});
    stage.push_microphone(TrackBlock{{mic.begin() + static_cast<std::ptrdiff_t>(at), mic.begin() + static_cast<std::ptrdiff_t>(at + kBlock)}, at, ms, false, {}},
                          done);
    for (const auto& b : done) std::copy(b.samples.begin(), b.samples.end(), out.begin() + static_cast<std::ptrdiff_t>(b.start));
    done.clear();
    const auto now_s = static_cast<double>(at + kBlock) / kRate;
    if (!res.lock_s && stage.tracker.locked && on_delay(stage.tracker.applied, cfg.delay_ms)) res.lock_s = now_s;
    if (cfg.jump_to_ms > 0 && at >= jump_at && !res.follow_s && on_delay(stage.tracker.applied, cfg.jump_to_ms)) {
      res.follow_s = now_s - cfg.jump_at_s;
    }
  }
  stage.drain(done);
  const auto wall = std::chrono::steady_clock::now() - t0;
  for (const auto& b : done) std::copy(b.samples.begin(), b.samples.end(), out.begin() + static_cast<std::ptrdiff_t>(b.start));
  res.trace = echo_stage_report(stage, std::nullopt);
  res.steps = res.trace.blocks;
  if (res.steps > 0) res.wall_ns_per_step = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()) / res.steps;

  const auto far_only_end = std::min(near_at, cfg.jump_to_ms > 0 ? jump_at : total);
  res.erle_db = 10.0 * std::log10(energy(echo, 2 * kRate, far_only_end) / std::max(energy(out, 2 * kRate, far_only_end), 1e-20));
  if (cfg.jump_to_ms > 0) {
    const auto from = jump_at + 2 * kRate;
    res.erle_after_jump_db = 10.0 * std::log10(energy(echo, from, total) / std::max(energy(out, from, total), 1e-20));
  }
  double near_e = 0.0, out_e = 0.0;
  for (std::size_t f = near_at; f + kFrame <= std::min(total, near_at + near_speech.size()); f += kFrame) {
    const auto e = energy(near, f, f + kFrame);
    if (e < 1e-4 * kFrame) continue;  // the near end is quiet here
    near_e += e;
    out_e += energy(out, f, f + kFrame);
  }
  if (near_e > 0.0) res.double_talk_change_db = 10.0 * std::log10(out_e / near_e);
  return res;
}

}  // namespace velto_core::meeting::echo::testing
