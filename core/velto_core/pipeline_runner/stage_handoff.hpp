#pragma once
// What the stages of one dictation hand each other: the run header the driver fills before
// any stage ends, the recognition outcome and the finished dictation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "velto_asr/engine.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/normalize/normalize_io.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/trace/dictation_trace.hpp"

namespace velto_core::pipeline_runner {

using velto_core::asr::EngineDescriptor;
using velto_core::trace::DictationTrace;

struct RunHeader {
  std::string trace_id;
  std::string build;
  std::optional<std::uint64_t> hotkey_ms;
  std::optional<std::string> replay_corpus_id;
  std::optional<std::string> input_device;
  velto_base::clock::MonoTime started{};
  std::optional<trace::AsrStrategy> asr_strategy;
  std::optional<trace::DictationTrigger> trigger;
  std::string os = trace::kOsName;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  // Where machine facts and memory samples come from.
  std::shared_ptr<sysinfo::Sampler> sampler;
};

struct SegmentationFacts {
  trace::MergeDecisionCounts merge_decisions;
  std::uint32_t segment_count = 0;
  bool segmented = false;
  bool delivered_runaway = false;
  // What the voice-activity detector made of the dictation's audio.
  std::optional<trace::VadDecision> vad_decision;
};

struct Transcribed {
  // The text with the identity it was produced under (for segmentation: backend, model id
  // and provider only, no pieces).
  velto_asr::AsrTranscript transcript;
  EngineDescriptor descriptor;
  std::uint64_t recognition_ms = 0;
  std::uint64_t audio_duration_ms = 0;
};

struct NoSpeech {
  std::string expected_model_id;
  std::optional<EngineDescriptor> descriptor;
  std::uint64_t audio_duration_ms = 0;
  std::uint64_t recognition_ms = 0;
};

// Either the resident engine's descriptor or only the model the dictation asked for.
using FailureIdentity = std::variant<EngineDescriptor, std::string>;

struct AsrStageFailure {
  std::string message;
  FailureIdentity identity;
  std::uint64_t audio_duration_ms = 0;
  bool timed_out = false;
};

struct AsrStageOutcome {
  std::variant<Transcribed, NoSpeech, AsrStageFailure> result;
  SegmentationFacts facts;

  const Transcribed* transcribed() const { return std::get_if<Transcribed>(&result); }
  const NoSpeech* no_speech() const { return std::get_if<NoSpeech>(&result); }
  const AsrStageFailure* failure() const { return std::get_if<AsrStageFailure>(&result); }
};

struct FinishedDictation {
  DictationTrace trace;
  std::string raw_text;
  std::string delivered_text;  // empty: nothing to deliver
  std::optional<std::string> cleanup_reason;
};

// What the driver keeps before the finish stage so that a dropped stage can still deliver.
struct PreservedTranscript {
  std::string raw_text;
  normalize::NormalizeOutput normalization;
};

}  // namespace velto_core::pipeline_runner
