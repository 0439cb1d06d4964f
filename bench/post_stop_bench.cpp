// The post-stop passes of a one-hour two-track meeting, from its files: the repair of damaged
// stretches, the refine of the system track's speakers, the compression of both tracks to FLAC
// and the voice step with the speaker models the build carries. One run, each pass timed, on
// one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/compress/compress.hpp"
#include "velto_core/meeting/passes/refine.hpp"
#include "velto_core/meeting/passes/repair.hpp"
#include "velto_core/meeting/passes/voice_step.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/meeting/tracks/spool.hpp"

namespace {

namespace fs = std::filesystem;
namespace passes = velto_core::meeting::passes;
namespace store = velto_core::meeting::store;
using store::MeetingTrack;
using Clock = std::chrono::steady_clock;

// Sample positions in this benchmark count from the start of the meeting at this rate, so the hour
// is 57,600,000 samples and a turn 80,000.
constexpr std::uint64_t kRate = 16000;
constexpr std::uint64_t kHour = 3600 * kRate;
constexpr std::uint64_t kTurn = 5 * kRate;  // an utterance every five seconds
// One id joins the meeting row, the spool, the utterances and the speaker context, so they all
// describe the same meeting.
const std::string kId = "01JAAAAAAAAAAAAAAAAAAAAAAA";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Two voices taking turns with pauses and a little noise.
void write_track(const fs::path& p, double base_pitch) {
  // Raw 16-bit mono samples without a header, written a second at a time, so the hour takes
  // 115,200,000 bytes but only one block of memory.
  std::ofstream out(p, std::ios::binary);
  std::vector<std::int16_t> block(kRate);
  // The fixed seed makes the noise the same in each run, and the same on both tracks.
  std::uint32_t seed = 7;
  for (std::uint64_t sec = 0; sec < 3600; ++sec) {
    for (std::uint64_t i = 0; i < kRate; ++i) {
      const double t = static_cast<double>(sec * kRate + i) / kRate;
      seed = seed * 1664525U + 1013904223U;
      // The top 12 bits of the seed give 0 to 4095, so the noise lies from -0.5 up to just under
      // 0.5 before it is scaled by 60.
      const double noise = static_cast<double>(seed >> 20) / 4096.0 - 0.5;
      // Two steps of 1.7 s with voice, then one with noise alone. This 5.1 s cycle drifts against
      // the five-second turns, so the pauses fall at different places in them.
      const bool voiced = static_cast<std::uint64_t>(t / 1.7) % 3 != 2;
      // The voice changes with each five-second turn: a base of 180 Hz gives 180 in even turns and
      // 288 in odd ones.
      const double pitch = base_pitch * ((sec / 5) % 2 == 0 ? 1.0 : 1.6);
      const double v = voiced ? 6000 * std::sin(2 * std::numbers::pi * pitch * t) + 1500 * std::sin(6 * std::numbers::pi * pitch * t) : 0;
      // The two sines and the noise together stay below 7,600, well inside the 16-bit range, so
      // the cast can't overflow.
      block[i] = static_cast<std::int16_t>(v + 60 * noise);
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  }
}

// A recogniser stand-in: one word a grain, so the repair's own cost is what is timed.
class WordStream final : public velto_asr::StreamingAsrEngine {
 public:
  std::string_view name() const override { return "words"; }
  std::string_view model_id() const override { return "words"; }
  velto_asr::EnginePlacement placement() const override { return velto_asr::cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return 1; }
  bool is_batch() const override { return false; }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float>) override { return velto_asr::AsrTranscript{}; }
  std::expected<velto_asr::StreamPartial, velto_asr::AsrError> feed(std::span<const float> s) override {
    // The audio itself is ignored: three calls give "word word word " whatever the samples hold.
    text_ += "word ";
    return velto_asr::StreamPartial{"word ", s.size(), 0};
  }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> finalize_stream() override {
    velto_asr::AsrTranscript t;
    t.text = text_;
    return t;
  }
  // Finalizing leaves the text in place, so a stream used again without this call would carry the
  // earlier words into its next transcript.
  void reset() override { text_.clear(); }
  std::chrono::nanoseconds wait_total() const override { return {}; }
  std::uint64_t paired_grain_count() const override { return 0; }

 private:
  std::string text_;
};

// Makes a voice vector of length one. `who` must be 0 or 1: it picks the even or the odd positions
// as the strong ones. Without jitter, two vectors of the same voice would have a cosine of 1, and
// two of different voices about 0.2. The seed is the caller's, so each call gets fresh jitter.
std::vector<float> unit_voice(int who, std::uint32_t& seed) {
  std::vector<float> v(256);
  float n = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    seed = seed * 1664525U + 1013904223U;
    const float jitter = static_cast<float>(seed >> 20) / 4096.0F - 0.5F;
    v[i] = (i % 2 == static_cast<std::size_t>(who) ? 1.0F : 0.1F) + 0.3F * jitter;
    n += v[i] * v[i];
  }
  for (float& x : v) x /= std::sqrt(n);
  return v;
}

void BM_PostStopHour(benchmark::State& state) {
  for (auto _ : state) {
    velto_base::testing::TempDir dir;
    const fs::path meetings = dir.path() / "meetings";
    auto db = *store::open_meeting_database(meetings);
    store::MeetingRecord row;
    row.id = kId;
    row.started_at_unix_ms = 1'700'000'000'000;
    row.state = store::MeetingState::sealed(store::SealedEnd::completed(store::CompletionReason::Stopped));
    (void)db->insert_meeting(row);
    auto spool = *velto_core::meeting::tracks::create_meeting_spool(meetings, kId);
    const fs::path folder = spool->folder();
    write_track(folder / "mic.pcm16", 120);
    write_track(folder / "system.pcm16", 180);

    // The transcript: an utterance every five seconds on each track; the system track's turns
    // alternate between two live runs, with every tenth turn left unknown.
    std::vector<store::Utterance> rows;
    passes::LaneResult lane;
    // The places 0 and 1 in this list must match the numbers in the "sys-0" and "sys-1" labels
    // below, as both come from `turn % 2`.
    lane.runs = {{0, {}}, {1, {}}};
    std::uint32_t seed = 3;
    std::uint64_t seq = 1;
    // Gives 720 turns, and so 1,440 utterances over the two tracks.
    for (std::uint64_t at = 0; at + kTurn <= kHour; at += kTurn) {
      const std::uint64_t turn = at / kTurn;
      for (const MeetingTrack track : {MeetingTrack::Microphone, MeetingTrack::System}) {
        store::Utterance u;
        // The microphone comes first in each turn, so turn n has number 1 + 2n there and 2 + 2n on
        // the system track. The repair spans below rely on this order.
        u.id = {kId, seq++};
        u.track = track;
        u.attribution = store::Attribution::provisional(track);
        // The turns left out end in 9 and so are all odd: run 0 keeps 360 segments and run 1 keeps
        // 288.
        if (track == MeetingTrack::System && turn % 10 != 9) u.attribution = store::Attribution::attributed("sys-" + std::to_string(turn % 2));
        u.raw_text = u.text = "we went over the plan for the week and agreed";
        u.samples = {at, at + kTurn};
        // There are 16 samples to a millisecond, so a turn of 80,000 samples lasts 5,000 ms.
        u.host_ms = {at / 16, (at + kTurn) / 16};
        // Derived from the sample range, which must be set first.
        u.slots = store::slots_of(u.samples);
        rows.push_back(std::move(u));
      }
      const int who = static_cast<int>(turn % 2);
      if (turn % 10 != 9) lane.runs[static_cast<std::size_t>(who)].segments.push_back({at, at + kTurn, true, 0, false, unit_voice(who, seed)});
    }
    (void)db->put_utterances(rows);

    // Repair: twenty damaged stretches of ten seconds.
    std::vector<passes::RepairSpan> spans;
    for (std::uint64_t k = 0; k < 20; ++k) {
      // Stretches start 180 s apart, the last at 3,420 s. For k = 1 the start is sample 2,880,000,
      // which is turn 36 and microphone utterance 73.
      const std::uint64_t at = k * 180 * kRate;
      spans.push_back({MeetingTrack::Microphone, {{kId, 1 + 2 * (at / kTurn)}}, {at, at + 10 * kRate}, {at, at + 10 * kRate}});
    }
    passes::RepairPassInput repair;
    repair.meeting_id = kId;
    repair.store = db;
    repair.spans = std::move(spans);
    repair.spool = velto_core::meeting::tracks::read_spool_manifest(folder);
    repair.open_stream = []() -> std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> {
      return std::make_unique<WordStream>();
    };
    // Empty at first, this list goes through the repair and then into the refine; with the two
    // swapped, the refine would get it empty.
    std::vector<store::UtteranceId> settle;
    auto t = Clock::now();
    const auto repaired = passes::run_repair_pass(std::move(repair), settle);
    const double repair_ms = ms_since(t);

    passes::SpeakerWriteContext ctx{kId, db, {}, {}, {}, std::string("bench:space")};
    t = Clock::now();
    const auto refined = passes::run_refine_pass(ctx, {}, lane, {}, {}, settle, std::nullopt);
    const double refine_ms = ms_since(t);

    t = Clock::now();
    const auto at_rest = velto_core::meeting::compress::compress_track_to_flac(folder, std::nullopt, {});
    // Taken before the meeting row is finished, so that database write doesn't count as
    // compression.
    const double compress_ms = ms_since(t);
    (void)passes::finish_meeting_row(*db, kId, at_rest, row.started_at_unix_ms + 3'600'000, 3'600'000, store::MeetingState::complete());

    passes::VoiceStepInput voices;
    // The voice step gets a pointer to the context the refine used, so `ctx` must outlive the
    // call.
    voices.ctx = &ctx;
    voices.refined = refined;
    voices.slots = std::make_shared<passes::ExclusiveSlots>();
    // Loading happens only when this is called, so a load made during the voice step counts in
    // `voices_ms`.
    voices.model_loader = []() -> std::expected<velto_core::speaker::SpeakerModels, std::string> {
      auto m = velto_core::speaker::load_embedded_speaker_models();
      if (!m) return std::unexpected(m.error().text());
      return std::move(*m);
    };
    t = Clock::now();
    const auto report = passes::run_voice_step(voices);
    const double voices_ms = ms_since(t);

    state.counters["repair_ms"] = repair_ms;
    state.counters["refine_ms"] = refine_ms;
    state.counters["compress_ms"] = compress_ms;
    state.counters["voices_ms"] = voices_ms;
    // The sum of the four passes alone. The benchmark's own time also covers making the audio and
    // filling the database, since the timer is never paused.
    state.counters["total_ms"] = repair_ms + refine_ms + compress_ms + voices_ms;
    state.counters["repaired_spans"] = static_cast<double>(repaired);
    state.counters["speakers"] = static_cast<double>(refined.size());
    state.counters["voice_pieces"] = static_cast<double>(report.pieces);
    state.counters["voice_named"] = static_cast<double>(report.decisions.size());
  }
}
// The counters are overwritten in each iteration, so with a single one they describe exactly that
// run.
BENCHMARK(BM_PostStopHour)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
