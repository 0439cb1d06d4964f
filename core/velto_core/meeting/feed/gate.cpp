/*
 * Decides grain by grain whether audio reaches the recogniser, using a speech detector built from
 * the settings. Each grain is judged together with a little earlier audio, and speech pushes
 * forward a mark up to which, plus a hangover, grains are admitted. Skipped grains still advance
 * the feed's position. A detector that cannot be built or fails while running is dropped, with the
 * cause kept in gate_error, so recognition goes on ungated.
 */
#include <algorithm>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/feed/feed_state.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

namespace log = velto_base::logging;
constexpr std::string_view kGateLog = "velto_core::meeting";
// A frame's probability must exceed this to count as speech; frames without one use their
// is_speech flag.
constexpr float kSpeechProbability = 0.2f;

class VadEngineDetector final : public SpeechDetector {
 public:
  explicit VadEngineDetector(std::unique_ptr<velto_asr::vad::VadEngine> engine) : engine_(std::move(engine)) {}
  std::string_view name() const override { return engine_->name(); }
  std::expected<std::vector<velto_asr::vad::VadFrame>, std::string> run(std::span<const float> samples,
                                                                         std::uint32_t sample_rate) override {
    return engine_->run(samples, sample_rate);
  }

 private:
  std::unique_ptr<velto_asr::vad::VadEngine> engine_;
};

}  // namespace

std::unique_ptr<SpeechDetector> speech_detector_from(std::unique_ptr<velto_asr::vad::VadEngine> engine) {
  return std::make_unique<VadEngineDetector>(std::move(engine));
}

void build_speech_gate(AsrFeed& feed) {
  if (!feed.settings.vad_source) return;
  // A missing builder is turned into an error so that it shares one failure path with a builder
  // that fails.
  auto built = [&] {
    auto builder = feed.settings.vad_source->builder();
    if (!builder) return std::expected<std::unique_ptr<SpeechDetector>, std::string>(std::unexpected(std::string("no detector builder")));
    return builder();
  }();
  if (built && *built) {
    feed.gate = std::move(*built);
    return;
  }
  // A builder can also succeed with a null detector, which carries no error text of its own.
  auto detail = built ? std::string("the detector builder gave no detector") : std::move(built.error());
  log::warn(kGateLog, "the meeting ASR feed's speech gate would not build; feeding every grain", {{"track", feed.label()}, {"detail", detail}});
  feed.gate_error = std::move(detail);
}

// Needs a gate and at least one whole grain in pending. True leaves the grain there to be fed;
// false means it has been consumed here.
bool gate_admits_grain(AsrFeed& feed) {
  const auto g = feed.position;
  auto& scratch = feed.gate_scratch;
  scratch.assign(feed.gate_context.begin(), feed.gate_context.end());
  scratch.insert(scratch.end(), feed.pending.begin(), feed.pending.begin() + kGrain);
  const std::uint64_t context = feed.gate_context.size();
  auto frames = feed.gate->run(scratch, 16000);
  if (!frames) {
    // The first failure's text is kept for the report.
    if (!feed.gate_error) {
      log::warn(kGateLog, "the meeting ASR feed's speech gate failed; feeding every grain",
                {{"track", feed.label()}, {"detail", frames.error()}});
      feed.gate_error = frames.error();
    }
    feed.gate.reset();
    scratch.clear();
    return true;
  }
  for (const auto& f : *frames) {
    const bool speech = f.probability ? *f.probability > kSpeechProbability : f.is_speech;
    // Frame times count from the start of the context, so frames ending within it were judged
    // before and are passed over. With 8,000 context samples, a speech frame ending at 700 ms
    // reaches 11,200 and moves the mark to g + 3,200.
    const std::uint64_t reach = std::uint64_t{f.end_ms} * 16;
    if (speech && reach > context) feed.speech_until = std::max(feed.speech_until, g + reach - context);
  }
  const auto keep = std::min<std::size_t>(scratch.size(), feed.settings.gate_context_ms * 16);
  feed.gate_context.assign(scratch.end() - static_cast<std::ptrdiff_t>(keep), scratch.end());

  if (g >= sat_add(feed.speech_until, feed.settings.gate_hangover_ms * 16)) {
    if (!feed.gated) {
      feed.gated = true;
      feed.gated_start = g;
      feed.gated_stretches = sat_inc(feed.gated_stretches);
      // The utterance ends where its own audio ended, not at the skipped grain.
      if (feed.open) close_open_utterance(feed, feed.open->end, CloseReason::Gate);
    }
    feed.position += kGrain;
    // The stream never counts skipped samples, so its origin moves by the same amount; otherwise
    // later partials would be placed too early in the meeting.
    feed.stream_origin = sat_add(feed.stream_origin, kGrain);
    feed.gated_samples = sat_add(feed.gated_samples, kGrain);
    feed.pending.erase(feed.pending.begin(), feed.pending.begin() + kGrain);
    return false;
  }
  if (feed.gated) {
    feed.gated = false;
    // Speech back after a skipped stretch starts on a clean stream.
    if (sat_sub(feed.position, feed.gated_start) >= feed.settings.gate_reset_ms * 16) {
      // A reset restarts the stream's sample count and epoch, so the base, origin and expected
      // epoch must change with it. Held text is cleared because it belongs to the stream before
      // the reset. Shorter stretches carry on with the same stream.
      feed.stream->reset();
      feed.grain_base = 0;
      feed.expected_epoch += 1;
      feed.stream_origin = feed.position;
      feed.held_text.clear();
      feed.gate_resets = sat_inc(feed.gate_resets);
    }
  }
  return true;
}

}  // namespace velto_core::meeting::asr_feed
