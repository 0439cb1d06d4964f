/*
 * Turns one segment's samples into a transcript, cutting the silence off its edges first.
 * decode_segment scores the samples with the detector, decode_scored_segment picks the audio from
 * those scores, and decode_raw makes the engine call. A detector error travels along as data and
 * costs only the trim, while an engine error ends the decode.
 */
#include "velto_core/segmentation/decode.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_core::segmentation {

std::optional<EngineIdentity> SegmentDecode::identity() const {
  if (!called) return std::nullopt;
  return EngineIdentity{transcript.backend, transcript.model_id, transcript.execution_provider};
}

std::expected<SegmentDecode, std::string> decode_raw(const DecodeContext& ctx, std::vector<float> audio) {
  auto r = asr::transcribe_standalone(*ctx.lifecycle, ctx.model_id, audio, ctx.on_failure);
  if (!r) return std::unexpected(velto_asr::asr_engine_error_fmt(r.error()));
  SegmentDecode d;
  d.transcript = std::move(r->transcript);
  d.audio = std::move(audio);
  d.decode_ms = r->transcribe_ms;
  d.called = true;
  return d;
}

std::expected<SegmentDecode, std::string> decode_segment(const DecodeContext& ctx, VadEngine& vad, std::uint32_t rate,
                                                         std::span<const float> samples, std::uint32_t pad_ms) {
  if (samples.empty()) return SegmentDecode{};
  auto frames = vad.run(samples, rate);
  // The detector's error is handed on instead of returned, so the segment is still decoded,
  // untrimmed.
  if (!frames) return decode_scored_segment(ctx, vad.name(), rate, samples, pad_ms, std::unexpected(frames.error()));
  return decode_scored_segment(ctx, vad.name(), rate, samples, pad_ms, std::span<const VadFrame>(*frames));
}

std::expected<SegmentDecode, std::string> decode_scored_segment(
    const DecodeContext& ctx, std::string_view detector, std::uint32_t rate, std::span<const float> samples,
    std::uint32_t pad_ms, const std::expected<std::span<const VadFrame>, std::string>& frames) {
  if (samples.empty()) return SegmentDecode{};
  const std::uint64_t total = samples_to_ms(samples.size(), rate);
  SpeechRegions regions;
  if (!frames) {
    velto_base::logging::warn("velto_core::segmentation", "per-segment edge trim failed; preserving the complete untrimmed segment",
                              {{"vad_engine", detector}, {"error", frames.error()}});
    regions = untrimmed_passthrough_regions(detector, total, "vad inference failed: " + frames.error());
  } else {
    // Edge mode: one span from first to last speech, padded alike on both sides and at least 300
    // ms long before padding. The 200 ms merge gap is not read in this mode.
    regions = vad_speech_regions(*frames, total, RegionParams{pad_ms, pad_ms, 300, 200, true}, detector);
  }
  // Silence never reaches the recogniser, which would read words into it; a segment the
  // detector only doubts is decoded whole, and the recogniser decides.
  if (regions.status == trace::VadDecision::Silence) {
    // A failed detector gives Degraded, not Silence; the test of frames guards the dereferences
    // after it.
    if (!frames || (!velto_asr::vad::speech_doubted(*frames) && !velto_asr::vad::level_rises(samples))) {
      return SegmentDecode{.vad = regions.status};
    }
    regions.status = trace::VadDecision::Dropped;
  }
  std::vector<float> audio = gather_region_samples(samples, rate, regions.regions);
  // A Dropped result has no regions, so the gathered audio is empty and the whole segment is used.
  // 250 ms of detected speech in a 2 s segment, for example, sends all 2 s to the engine.
  if (audio.empty()) audio.assign(samples.begin(), samples.end());
  auto decoded = decode_raw(ctx, std::move(audio));
  if (decoded) decoded->vad = regions.status;
  return decoded;
}

std::optional<trace::VadDecision> combine_vad_decisions(std::optional<trace::VadDecision> so_far,
                                                        std::optional<trace::VadDecision> next) {
  using D = trace::VadDecision;
  auto rank = [](std::optional<D> d) {
    if (!d) return 0;
    switch (*d) {
      case D::Silence: return 1;
      case D::Dropped: return 2;
      case D::Trimmed: return 3;
      case D::Degraded: return 4;
    }
    return 0;
  };
  // A tie keeps the earlier value, so Trimmed followed by Silence stays Trimmed, and a single
  // Degraded outranks everything else.
  return rank(next) > rank(so_far) ? next : so_far;
}

}  // namespace velto_core::segmentation
