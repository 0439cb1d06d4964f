/*
 * Cuts a stream of samples into fixed windows, has the engine score each one and turns the scores
 * into timed frames. All progress is kept in VadState, so resume can take pieces of any length,
 * and run is one resume on a new state. Two separate helpers judge finished frames and raw sample
 * levels.
 */
#include "velto_asr/vad/vad.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velto_asr::vad {

namespace {
// Rounds down: sample 1000 at 16000 Hz is 62 ms. The product is taken in 64 bits, so long streams
// do not overflow it.
std::uint32_t sample_ms(std::uint64_t sample, std::uint32_t rate) {
  return static_cast<std::uint32_t>(sample * 1000 / rate);
}
}  // namespace

bool speech_doubted(std::span<const VadFrame> frames) {
  return std::any_of(frames.begin(), frames.end(),
                     [](const VadFrame& f) { return f.is_speech || f.probability.value_or(0.0f) >= kSpeechDoubt; });
}

bool level_rises(std::span<const float> samples) {
  // Each window's level in dB, then the loudest run of three windows against the floor, the
  // median: a click is shorter than the run, and a denoiser that lets a steady noise through in
  // bursts moves the median little.
  std::vector<double> db;
  // A short tail is not measured.
  for (std::size_t at = 0; at + kVadWindow <= samples.size(); at += kVadWindow) {
    double sum = 0;
    for (std::size_t i = at; i < at + kVadWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    // The lower bound keeps log10 away from zero; pure silence reads as -90 dB.
    db.push_back(10.0 * std::log10(std::max(sum / kVadWindow, 1e-9)));
  }
  if (db.size() < 6) return false;
  std::vector<double> sorted = db;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double floor = sorted[sorted.size() / 2];
  double loudest = -1e9;
  // The quietest of three neighbours stands for the run, so levels of -60, -20 and -60 dB count as
  // -60.
  for (std::size_t i = 0; i + 3 <= db.size(); ++i) loudest = std::max(loudest, std::min({db[i], db[i + 1], db[i + 2]}));
  return loudest - floor >= kLevelRiseDb;
}

std::expected<void, std::string> VadEngine::check_rate(std::uint32_t sample_rate) const {
  if (sample_rate == 0) return std::unexpected(std::string("voice activity needs a sample rate above 0 Hz"));
  return {};
}

std::expected<std::vector<VadFrame>, std::string> VadEngine::run(std::span<const float> samples,
                                                                  std::uint32_t sample_rate) {
  VadState state;
  auto frames = resume(state, samples, sample_rate);
  if (!frames) return std::unexpected(std::move(frames.error()));
  // The frames are moved out because resume's span points into the local state.
  return std::move(state.frames);
}

std::expected<std::span<const VadFrame>, std::string> VadEngine::resume(VadState& state, std::span<const float> more,
                                                                        std::uint32_t sample_rate) {
  // Every failure clears the state, so the next resume starts a new stream at time 0.
  auto fail = [&state](std::string error) -> std::expected<std::span<const VadFrame>, std::string> {
    state = VadState{};
    return std::unexpected(std::move(error));
  };
  if (auto ok = check_rate(sample_rate); !ok) return fail(std::move(ok.error()));
  if (state.samples == 0) state.sample_rate = sample_rate;
  if (state.sample_rate != sample_rate) {
    return fail(fmt::format("a voice-activity run cannot change its rate from {} Hz to {} Hz", state.sample_rate,
                            sample_rate));
  }
  auto add_frame = [&state, this](float p) {
    // Every earlier frame covers a full window, as a provisional one has been removed by now, so
    // the count gives the start.
    const std::uint64_t start = static_cast<std::uint64_t>(state.frames.size()) * kVadWindow;
    const std::uint64_t end = std::min<std::uint64_t>(start + kVadWindow, state.samples);
    state.frames.push_back(VadFrame{p, sample_ms(start, state.sample_rate), sample_ms(end, state.sample_rate),
                                    is_speech(p)});
  };
  // The short window's frame was provisional: it is scored again with what follows it.
  if (!state.partial.empty()) state.frames.pop_back();
  // Must come before scoring, since add_frame cuts a frame's end at this total.
  state.samples += more.size();
  std::size_t used = 0;
  while (state.partial.size() + (more.size() - used) >= kVadWindow) {
    std::span<const float> window;
    if (state.partial.empty()) {
      window = more.subspan(used, kVadWindow);
      used += kVadWindow;
    } else {
      // Takes just enough to complete the window: with 512-sample windows, 488 waiting samples
      // take 24.
      const std::size_t take = kVadWindow - state.partial.size();
      state.partial.insert(state.partial.end(), more.begin() + static_cast<std::ptrdiff_t>(used),
                           more.begin() + static_cast<std::ptrdiff_t>(used + take));
      used += take;
      window = state.partial;
    }
    auto p = score_window(window, state.memory);
    if (!p) return fail(std::move(p.error()));
    add_frame(*p);
    state.partial.clear();
  }
  state.partial.insert(state.partial.end(), more.begin() + static_cast<std::ptrdiff_t>(used), more.end());
  if (!state.partial.empty()) {
    // Scored on a copy of the memory. The real one must not advance, because these samples are
    // scored again once more audio arrives.
    std::vector<float> memory = state.memory;
    auto p = score_window(state.partial, memory);
    if (!p) return fail(std::move(p.error()));
    add_frame(*p);
  }
  // The span covers all frames so far, not only new ones, and the next resume on this state may
  // invalidate it.
  return std::span<const VadFrame>(state.frames);
}

}  // namespace velto_asr::vad
