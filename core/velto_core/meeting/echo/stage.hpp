#pragma once
// The microphone track's echo stage: holds each microphone block back until it can hand it
// on with echo-cancelled samples, stepping the canceller 128 samples at a time against the
// system track's audio as the far-end reference. Blocks leave whole and in order, with their
// index, length, host time and flags unchanged; only their samples may change.
//
// The session asks load_echo_canceller() for the meeting's pair: the stage goes into the
// microphone fan, the sender into the system fan. Both run on their fan's thread only.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velto_core/meeting/echo/alignment.hpp"
#include "velto_core/meeting/echo/dtln_aec.hpp"
#include "velto_core/meeting/echo/reference.hpp"
#include "velto_core/meeting/echo/stats.hpp"
#include "velto_core/meeting/track_block.hpp"
#include "velto_core/meeting/tracks/fan.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::meeting::echo {

using trace::EchoBypass;

// Steps a run waits for late reference before stepping without it, in samples beyond the next step.
inline constexpr std::uint64_t kMaxBacklog = 2399;
inline constexpr std::uint64_t kMeterHoldOff = 32000;
inline constexpr std::uint64_t kSilentReferenceDry = 8000;
// The processed block starts the fan may still ask about.
inline constexpr std::size_t kProcessedStartsKept = 4096;

struct BlockNote {
  double mic_energy = 0.0;
  bool far_active = false;
  bool counts_for_meter = false;
  bool bypass = false;
};

struct OutputSegment {
  std::uint64_t start = 0;
  bool processed = false;
};

struct StageRun {
  std::deque<float> mic_queue;
  std::deque<BlockNote> notes;
  std::deque<float> dry;
  std::deque<float> processed;
  std::deque<OutputSegment> segments;
  std::uint64_t position = 0;
  std::uint64_t pushed_end = 0;
  std::uint64_t steps = 0;
  std::uint64_t emitted = 0;
  std::optional<bool> previous_bypass;
};

struct MicrophoneTiming {
  std::uint64_t end_index = 0;
  std::uint64_t host_ms = 0;
};

class EchoStage final : public tracks::FanEchoStage {
 public:
  EchoStage() = default;
  EchoStage(const EchoStage&) = delete;
  EchoStage& operator=(const EchoStage&) = delete;

  // The fan's view.
  void push_microphone(TrackBlock block, std::vector<TrackBlock>& out) override;
  void pull_reference() override;
  void drain(std::vector<TrackBlock>& out) override;
  void set_pass_through() override { pass_through = true; }
  void anchor(std::uint64_t epoch_ms, std::vector<TrackBlock>& out) override;
  bool processed(std::uint64_t start) const override;
  std::optional<trace::EchoStageTrace> report(std::optional<std::uint64_t> start_cpu_ns) const override;

  std::uint64_t mic_epoch = 0;
  std::optional<MicrophoneTiming> mic_timing;
  std::optional<std::uint64_t> expected_next;
  std::optional<std::int64_t> offset;
  std::unique_ptr<ReferenceInput> reference;
  std::deque<TrackBlock> pending;
  AlignmentWindow window;
  LagTracker tracker;
  // The clocks' skew and the lag it has added since it was found (lag samples; the reference is
  // read that much earlier, between samples), and the estimates it is found from.
  SkewFit skew_fit;
  double skew = 0.0;
  double drift = 0.0;
  EchoCounters counters;
  RemovedDbMeter meter;
  // What the canceller removed while the far end played, since the last lag estimate.
  RemovalMeter removal;
  // Its last measurement (kept over stretches where the far end is silent).
  std::optional<double> removed_db;
  std::array<float, kAecShift> step_mic{};
  std::array<float, kAecShift> step_ref{};
  std::array<float, kAecShift> step_out{};
  std::vector<float> estimator_mic = std::vector<float>(kEstimateMic, 0.0f);
  std::vector<float> estimator_ref = std::vector<float>(kEstimateRef, 0.0f);
  std::deque<std::uint64_t> processed_starts;
  std::optional<DtlnAec> canceller;
  std::optional<StageRun> run;
  std::unique_ptr<LagEstimator> estimator;
  std::uint64_t runs_started = 0;
  std::uint64_t meter_hold_off = 0;
  std::uint64_t silent_reference_run = 0;
  bool pass_through = false;
  std::optional<EchoBypass> bypass;

 private:
  // Blocks a pull without an output list finished; handed on first by the next call that has one.
  void hand_over(std::vector<TrackBlock>& out);
  std::vector<TrackBlock> held_out_;
};

struct EchoPair {
  std::unique_ptr<EchoStage> stage;
  std::unique_ptr<ReferenceSender> sender;
};

// The meeting's echo-stage factory: loads the canceller, or on failure a stage that passes
// the microphone through.
[[nodiscard]] EchoPair load_echo_canceller();
// The same around a load already attempted.
[[nodiscard]] EchoPair echo_pair_from_load(std::expected<DtlnAec, std::string> loaded, std::uint64_t load_ms);
[[nodiscard]] EchoPair echo_stage_new(std::optional<DtlnAec> canceller);

void echo_stage_push_microphone(EchoStage& st, TrackBlock block, std::vector<TrackBlock>& out);
void echo_stage_pull_reference(EchoStage& st, std::vector<TrackBlock>& out);
void echo_stage_anchor(EchoStage& st, std::uint64_t open_ms, std::vector<TrackBlock>& out);
void echo_stage_step(EchoStage& st);
void echo_stage_take_finished(EchoStage& st, std::vector<TrackBlock>& out);
void echo_stage_drain(EchoStage& st, std::vector<TrackBlock>& out);
// Hands on everything the stage holds.
void echo_stage_flush(EchoStage& st, std::vector<TrackBlock>& out);
// `start_cpu_ns`: the fan thread's CPU time when it started, none when that reading failed.
[[nodiscard]] trace::EchoStageTrace echo_stage_report(const EchoStage& st, std::optional<std::uint64_t> start_cpu_ns);
// This thread's CPU time (user and system).
[[nodiscard]] std::optional<std::uint64_t> echo_thread_cpu_ns();

}  // namespace velto_core::meeting::echo
