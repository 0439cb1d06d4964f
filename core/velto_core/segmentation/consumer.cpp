/*
 * Runs one dictation from captured chunks to joined text on a thread of its own. Each chunk goes
 * through the boundary detector; a finished segment is decoded and passed to the digit-cut window,
 * which releases texts in order, and once the tap closes the remaining buffer takes the same path
 * as the tail. Failures come back as an abort value that ends the run, while exceptions are caught
 * at the outer function, which also evicts the engine. The handle and the thread share a result
 * slot that is read only after the thread has been joined.
 */
#include "velto_core/segmentation/consumer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "velto_base/text/utf8.hpp"
#include "velto_base/text/words.hpp"

namespace velto_core::segmentation {

namespace {

using Kind = SegmentationAbort::Kind;

bool starts_lowercase(std::string_view s) {
  if (s.empty()) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(p, i, static_cast<std::int32_t>(s.size()), c);
  // U8_NEXT sets c to a negative value on ill-formed UTF-8, which then counts as not lowercase.
  return c >= 0 && ((c >= 'a' && c <= 'z') || u_isULowercase(c));
}

void notify(const std::function<void(std::string)>& observer, std::string text) {
  if (!observer) return;
  asr::FailureObserverSlot slot(observer);
  asr::notify_failure_observer(slot, std::move(text));
}

// Gives the live-consumer count back when the body returns, however it returns.
struct LiveCount {
  std::shared_ptr<std::atomic<std::uint64_t>> count;
  ~LiveCount() {
    if (count) count->fetch_sub(1);
  }
};

class Consumer {
 public:
  // Keeps references to the inputs and the detector, so both must outlive the consumer; the
  // observer is copied into the decode context's callback.
  Consumer(SegmentationInputs& in, VadEngine& vad)
      : in_(in),
        vad_(vad),
        ctx_{in.lifecycle, in.model_id, [obs = in.observer](const std::string& t) { notify(obs, t); }},
        detector_(in.config, kRate),
        window_{std::nullopt, in.config.max_hold_ms, kRate} {}

  SegmentationResult run() {
    for (;;) {
      auto chunk = in_.tap.recv();
      if (!chunk) break;
      if (in_.dropped && in_.dropped->load() != 0) return SegmentationAbort{Kind::TapGap, {}};
      auto pushed = boundary_detector_push(detector_, vad_, *chunk);
      if (!pushed) return SegmentationAbort{Kind::VadFailure, "vad inference failed: " + pushed.error()};
      if (!*pushed) continue;
      SpeechSegment segment = std::move(**pushed);
      auto decode = decode_segment(ctx_, vad_, kRate, segment.samples, in_.config.pad_ms);
      if (!decode) return SegmentationAbort{Kind::AsrFailure, decode.error()};
      // Counted before the transcript is looked at, so a forced cut whose text turns out blank is
      // included.
      out_.forced_cut_count += segment.forced ? 1 : 0;
      if (auto failed = step(std::move(segment), std::move(*decode), nullptr)) return *failed;
    }
    // A drop can be counted after the last chunk was checked, or without a further chunk arriving,
    // so the counter is read once more before the tail is decoded.
    if (in_.dropped && in_.dropped->load() != 0) return SegmentationAbort{Kind::TapGap, {}};
    // The tail is the buffer whose frames the detector has mostly scored already.
    std::expected<std::span<const VadFrame>, std::string> tail_frames = std::span<const VadFrame>{};
    // An empty buffer skips the detector. An error here does not end the run at this point: it is
    // handed to decode_scored_segment inside tail_frames.
    if (!detector_.buffer.empty()) tail_frames = boundary_detector_frames(detector_, vad_);
    SpeechSegment tail;
    tail.start_ms = detector_.offset_ms;
    tail.end_ms = static_cast<std::uint32_t>(detector_.offset_ms + samples_to_ms(detector_.buffer.size(), kRate));
    auto decode = decode_scored_segment(ctx_, vad_.name(), kRate, detector_.buffer, in_.config.pad_ms, tail_frames);
    // The decode reads the buffer, so its samples may be moved out only afterwards.
    tail.samples = std::move(detector_.buffer);
    if (!decode) return SegmentationAbort{Kind::AsrFailure, decode.error()};
    out_.tail_decode_ms = decode->decode_ms;
    // The decode time must be stored before this call, because step adds the merge time to it: 120
    // ms of decoding and 80 ms of merging give 200. Segments cut earlier pass null and their merge
    // time is not recorded.
    if (auto failed = step(std::move(tail), std::move(*decode), &out_.tail_decode_ms)) return *failed;
    auto rest = flush_held_window(window_);
    out_.piece_count += rest.size();
    for (auto& t : rest) texts_.push_back(std::move(t));
    out_.text = join_segment_texts(texts_);
    return std::move(out_);
  }

 private:
  // Gives an abort to end the run, or none to go on. Engine identity and detector decision are
  // taken before the blank check, so a segment without words still reports them but never enters
  // the held window.
  std::optional<SegmentationAbort> step(SpeechSegment segment, SegmentDecode decode, std::uint64_t* merge_ms) {
    if (auto id = decode.identity()) out_.engine_identity = id;
    out_.vad_decision = combine_vad_decisions(out_.vad_decision, decode.vad);
    if (velto_base::text::is_blank(decode.transcript.text)) return std::nullopt;
    auto r = suppress_digit_cut(window_, std::move(segment), std::move(decode), ctx_, vad_, in_.config.pad_ms,
                                out_.engine_identity);
    if (!r) return SegmentationAbort{Kind::AsrFailure, r.error()};
    out_.piece_count += r->released.size();
    for (auto& t : r->released) texts_.push_back(std::move(t));
    if (r->attempt) out_.merge_attempts.push_back(std::move(*r->attempt));
    if (merge_ms) *merge_ms += r->merge_ms;
    return std::nullopt;
  }

  SegmentationInputs& in_;
  VadEngine& vad_;
  DecodeContext ctx_;
  BoundaryDetector detector_;
  HeldWindow window_;
  std::vector<std::string> texts_;
  SegmentationOutcome out_;
};

}  // namespace

std::string SegmentationAbort::display() const {
  switch (kind) {
    case Kind::VadFailure: return "segmentation vad failure: " + message;
    case Kind::AsrFailure: return "segmentation asr failure: " + message;
    case Kind::TapGap:
      return "segmentation abandoned: the capture tap reported a dropped chunk (exact gap detection, not a tolerance "
             "heuristic)";
  }
  return message;
}

std::string join_segment_texts(const std::vector<std::string>& pieces) {
  std::vector<std::string> kept;
  for (const auto& p : pieces) {
    auto t = velto_base::text::trim(p);
    if (!t.empty()) kept.emplace_back(t);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::string piece = kept[i];
    // Looks at the next kept piece, which is why blank ones are removed first: "Hello there.", " "
    // and "my" give "Hello there my". A piece ending in ".." keeps its dots.
    if (i + 1 < kept.size() && starts_lowercase(kept[i + 1]) && piece.ends_with('.') && !piece.ends_with("..")) {
      piece.pop_back();
    }
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

SegmentationResult run_segmentation_consumer(SegmentationInputs& in) {
  SegmentationResult result;
  try {
    // An unset factory is reported as a VadFailure, like an error the factory returns; a factory
    // that throws ends in the catch below as an AsrFailure.
    auto made = in.vad_factory ? in.vad_factory() : std::unexpected(std::string("no voice-activity detector"));
    if (!made) {
      result = SegmentationAbort{Kind::VadFailure, made.error()};
    } else {
      Consumer c(in, **made);
      result = c.run();
    }
  } catch (...) {
    notify(in.observer, "segmentation consumer panicked");
    {
      auto guard = asr::asr_lock_recovering(*in.lifecycle);
      (void)asr::asr_evict_locked(guard.slot(), asr::kEvictRequested);
    }
    // Returning here skips the notification after the try block, so this abort isn't reported a
    // second time.
    return SegmentationAbort{Kind::AsrFailure, "segmentation consumer panicked"};
  }
  if (const auto* a = std::get_if<SegmentationAbort>(&result)) notify(in.observer, a->display());
  return result;
}

std::expected<SegmentationResult, std::string> SegmentationHandle::join() {
  // The result is moved out of the slot, so join is meant to be called once.
  auto joined = thread_.join();
  if (!joined) return std::unexpected(joined.error());
  if (!result_->has_value()) return std::unexpected(std::string("segmentation consumer ended without a result"));
  return std::move(**result_);
}

std::expected<SegmentationHandle, std::string> spawn_segmentation_consumer(SegmentationInputs inputs) {
  auto count = inputs.lifecycle->shared;
  // Raised before the thread starts, so the consumer is already counted when this function
  // returns; if the spawn fails, no body runs to give it back and the error path does so.
  count->fetch_add(1);
  auto slot = std::make_shared<std::optional<SegmentationResult>>();
  auto shared_inputs = std::make_shared<SegmentationInputs>(std::move(inputs));
  auto thread = velto_base::thread::spawn("velto-segmentation", [slot, shared_inputs, count] {
    // Declared before the inputs and so destroyed after them: the tap and the other inputs are
    // gone by the time the count drops.
    LiveCount live{count};
    SegmentationInputs in = std::move(*shared_inputs);
    *slot = run_segmentation_consumer(in);
  });
  if (!thread) {
    count->fetch_sub(1);
    return std::unexpected(thread.error());
  }
  return SegmentationHandle(std::move(*thread), std::move(slot));
}

}  // namespace velto_core::segmentation
