/*
 * Buffers one stream's audio and, once enough has arrived, turns a grain of it into log-mel
 * features, has the engine thread decode them and returns the new text. The model state travels to
 * the engine with each request and comes back in the reply; a stream that has lost it cannot
 * decode until clear_stream supplies a new one. grain_start is an offset into the buffer, so
 * trimming the front must lower it by the same amount.
 */
#include "velto_asr/nemotron/stream.hpp"

#include <algorithm>

namespace velto_asr::nemotron {
namespace {

RunnerError engine_stopped() { return RunnerError::model("the Nemotron engine thread stopped"); }

}  // namespace

NemotronStream::~NemotronStream() {
  // A failed send (engine gone) is of no concern here.
  if (engine) engine->send(StreamGone{stream_id});
}

// The engine may be absent: the stream then gets id 0 and run_grain reports a stopped engine. The
// filterbank is dereferenced here, so it must be present.
NemotronStream new_stream(const NemotronParts& parts) {
  NemotronStream s;
  s.engine = parts.engine;
  s.vocabulary = parts.vocabulary;
  s.suppressed = parts.suppressed;
  s.filterbank = parts.filterbank;
  s.stream_id = parts.engine ? parts.engine->next_stream_id() : 0;
  s.dims = parts.dims;
  s.state = new_nemotron_state(parts.dims);
  s.scratch = std::make_unique<LogMelScratch>(*parts.filterbank);
  return s;
}

// The engine, the stream id and the wait and pairing totals carry on unchanged.
void clear_stream(NemotronStream& s) {
  s.state = new_nemotron_state(s.dims);
  s.samples.clear();
  s.token_ids.clear();
  s.grain_start = 0;
  s.grains_decoded = 0;
}

std::vector<std::uint64_t> text_ids(const NemotronStream& s, std::span<const std::uint64_t> ids) {
  std::vector<std::uint64_t> out;
  out.reserve(ids.size());
  for (auto id : ids) {
    // Ids past the vocabulary must go here, because ids_to_piece_text indexes it with whatever is
    // left.
    if (id >= s.vocabulary->size()) continue;
    if (std::find(s.suppressed->begin(), s.suppressed->end(), id) != s.suppressed->end()) continue;
    out.push_back(id);
  }
  return out;
}

std::string ids_to_piece_text(const NemotronStream& s, std::span<const std::uint64_t> ids) {
  std::string text;
  for (auto id : text_ids(s, ids)) text += murrow::decode_piece((*s.vocabulary)[static_cast<std::size_t>(id)]);
  return text;
}

std::expected<std::vector<std::uint64_t>, RunnerError> run_grain(NemotronStream& s, ArrayF tensor,
                                                                 std::uint64_t frame_count) {
  if (!s.state) return std::unexpected(engine_stopped());
  auto [sender, receiver] = velto_base::thread::make_channel<GrainReply>(1);
  const Instant enqueued_at = s.engine ? s.engine->clock().monotonic() : Instant{};
  GrainRequest request{std::move(sender), enqueued_at,
                       GrainInput{std::move(tensor), std::move(*s.state), frame_count}, s.stream_id};
  // A moved-from optional still holds a value, so without this reset a call after a failed send
  // would pass the check above with a hollow state.
  s.state.reset();
  if (!s.engine || !s.engine->send(EngineMessage{std::move(request)})) return std::unexpected(engine_stopped());
  auto reply = receiver.recv();
  if (!reply) return std::unexpected(engine_stopped());
  // The state is taken back before the outcome is looked at, so a grain that failed in the engine
  // does not cost the stream its state.
  s.state = std::move(reply->state);
  s.wait_total += reply->queued;
  if (reply->paired) s.paired_grains += 1;
  return std::move(reply->outcome);
}

// Decodes at most one grain per call, however much audio came in. If the grain fails, grain_start
// stays put and the next call tries the same audio again.
std::expected<std::string, RunnerError> feed_grain(NemotronStream& s, std::span<const float> samples) {
  s.samples.insert(s.samples.end(), samples.begin(), samples.end());
  if (s.samples.size() < s.grain_start + kGrainReadySamples) return std::string{};

  // Only the 65 frames the grain uses are computed; each equals the frame that the features
  // of the whole buffer would hold.
  const std::size_t first = static_cast<std::size_t>(s.grain_start / kHop);
  ArrayF tensor = ArrayF::zeros({1, static_cast<std::int64_t>(kMelBands), static_cast<std::int64_t>(kGrainTensorFrames)});
  if (s.grains_decoded > 0) {
    // Near the buffer's start fewer earlier frames may exist. Those found are placed right before
    // the grain's own, and the columns to their left stay zero.
    const std::size_t back = std::min(first, kLookbackFrames);
    s.scratch->compute_frames(s.samples, first - back, back, tensor.data.data(), kGrainTensorFrames,
                              kLookbackFrames - back);
  }
  s.scratch->compute_frames(s.samples, first, kGrainFrames, tensor.data.data(), kGrainTensorFrames, kLookbackFrames);

  auto ids = run_grain(s, std::move(tensor), kGrainTensorFrames);
  if (!ids) return std::unexpected(ids.error());

  s.token_ids.insert(s.token_ids.end(), ids->begin(), ids->end());
  s.grain_start += kGrainSamples;
  s.grains_decoded += 1;

  if (s.samples.size() > kTrimThreshold) {
    const std::uint64_t keep_before = s.grain_start > kTrimKeepBefore ? s.grain_start - kTrimKeepBefore : 0;
    std::uint64_t cut = std::min<std::uint64_t>(keep_before, s.samples.size() - kTrimKeepMin);
    // Cutting whole hops keeps grain_start / kHop on the same frame boundaries. The cut never
    // exceeds grain_start, so the subtraction below cannot wrap.
    cut -= cut % kHop;
    s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(cut));
    s.grain_start -= cut;
  }
  return ids_to_piece_text(s, *ids);
}

}  // namespace velto_asr::nemotron
