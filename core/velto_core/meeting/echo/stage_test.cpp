#include "velto_core/meeting/echo/stage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

namespace velto_core::meeting::echo {
namespace {

// A stage whose canceller answers silence: processed output is zero, dry output the microphone.
EchoPair muted_stage() {
  std::ifstream in(std::string(VELTO_TEST_MODELS_DIR) + "/echo_stage2_mute.onnx", std::ios::binary);
  const std::vector<std::uint8_t> mute{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto aec = dtln_aec_load_from(embedded_echo_stage1_model(), mute);
  EXPECT_TRUE(aec.has_value()) << aec.error();
  return echo_stage_new(std::move(*aec));
}

// Host time on one clock for both tracks, so the coarse offset is zero.
TrackBlock stage_block(const std::vector<float>& signal, std::uint64_t start, std::size_t n, bool synthesized = false) {
  TrackBlock b;
  b.samples.assign(signal.begin() + static_cast<std::ptrdiff_t>(start), signal.begin() + static_cast<std::ptrdiff_t>(start + n));
  b.start = start;
  b.at_ms = start / 16;
  b.synthesized = synthesized;
  return b;
}

void send_reference(ReferenceSender& s, const std::vector<float>& ref, std::size_t block = 160) {
  for (std::size_t at = 0; at + block <= ref.size(); at += block) s.offer(stage_block(ref, at, block));
}

std::vector<std::uint64_t> starts_of(const std::vector<TrackBlock>& blocks) {
  std::vector<std::uint64_t> v;
  for (const auto& b : blocks) v.push_back(b.start);
  return v;
}

TEST(EchoStage, BlocksPassAtOnceUntilTheFirstReference) {
  auto pair = muted_stage();
  const auto mic = testing::uniform_noise(320, 1);
  std::vector<TrackBlock> out;
  pair.stage->push_microphone(stage_block(mic, 0, 160), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].samples, stage_block(mic, 0, 160).samples);
  EXPECT_FALSE(pair.stage->run);
}

TEST(EchoStage, SynthesizedReferenceIsKeptButOnlyCapturedReferenceAlignsAndANewEpochRealigns) {
  auto pair = muted_stage();
  const auto ref = testing::uniform_noise(3200, 11);
  const auto mic = testing::uniform_noise(800, 12);
  pair.sender->offer(stage_block(ref, 0, 160, true));
  std::vector<TrackBlock> out;
  pair.stage->push_microphone(stage_block(mic, 0, 160), out);
  EXPECT_EQ(out.size(), 1u) << "synthesized reference is not a reference yet";
  ASSERT_TRUE(pair.stage->reference->history.started);
  EXPECT_EQ(pair.stage->reference->history.end(), 160u);
  EXPECT_FALSE(pair.stage->reference->timing);
  EXPECT_FALSE(pair.stage->offset);

  for (std::size_t at = 160; at < 1600; at += 160) pair.sender->offer(stage_block(ref, at, 160));
  pair.stage->push_microphone(stage_block(mic, 160, 160), out);
  ASSERT_EQ(pair.stage->offset, 0);
  pair.stage->tracker.kept = {1, 2};

  // The system track reopened 500 ms later on the session clock: its host times shift.
  pair.sender->set_epoch(500);
  pair.sender->offer(stage_block(ref, 1600, 160));
  pair.stage->push_microphone(stage_block(mic, 320, 160), out);
  EXPECT_EQ(pair.stage->offset, -500 * 16) << "the alignment starts over from the new timings";
  EXPECT_TRUE(pair.stage->tracker.kept.empty());
}

TEST(EchoStage, HoldsBlocksForTheCancellersLatencyAndHandsThemOnWhole) {
  auto pair = muted_stage();
  send_reference(*pair.sender, testing::uniform_noise(3200, 2));
  const auto mic = testing::uniform_noise(1600, 3);
  std::vector<TrackBlock> out;
  for (std::uint64_t at : {0, 160, 320}) {
    pair.stage->push_microphone(stage_block(mic, at, 160), out);
    EXPECT_TRUE(out.empty()) << at;
  }
  // 640 samples stepped: the first block's 384-sample latency has passed.
  pair.stage->push_microphone(stage_block(mic, 480, 160), out);
  ASSERT_EQ(starts_of(out), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(out[0].samples, std::vector<float>(160, 0.0f)) << "processed, and the run's first output has no fade";
  EXPECT_EQ(out[0].at_ms, 0u);
  EXPECT_TRUE(pair.stage->processed(0));

  // A block that does not follow drains everything held, then starts a new run.
  out.clear();
  pair.stage->push_microphone(stage_block(mic, 1000, 100), out);
  EXPECT_EQ(starts_of(out), (std::vector<std::uint64_t>{160, 320, 480}));
  for (const auto& b : out) EXPECT_EQ(b.samples.size(), 160u);
  EXPECT_EQ(pair.stage->counters.resets, 1u);
  EXPECT_EQ(pair.stage->runs_started, 2u);

  // A synthesized block drains the stage and follows the drained blocks unchanged.
  out.clear();
  pair.stage->push_microphone(stage_block(mic, 1100, 100), out);
  auto filler = stage_block(mic, 1200, 150, true);
  pair.stage->push_microphone(filler, out);
  ASSERT_EQ(starts_of(out), (std::vector<std::uint64_t>{1000, 1100, 1200}));
  EXPECT_EQ(out[0].samples.size(), 100u) << "a drain cuts the output to exactly what was pushed";
  EXPECT_EQ(out[2].samples, filler.samples);
  EXPECT_TRUE(out[2].synthesized);
  EXPECT_FALSE(pair.stage->run);

  // A new microphone epoch drains what is held and forgets the offset.
  out.clear();
  pair.stage->push_microphone(stage_block(mic, 1350, 160), out);
  ASSERT_TRUE(pair.stage->offset);
  pair.stage->anchor(5000, out);
  EXPECT_EQ(starts_of(out), (std::vector<std::uint64_t>{1350}));
  EXPECT_FALSE(pair.stage->offset);
  EXPECT_FALSE(pair.stage->processed(0)) << "anchoring empties the processed block starts";
}

// The fan asks about a block right after the stage hands it on; a meeting-long list of every
// processed block would grow for hours.
TEST(EchoStage, RemembersOnlyRecentProcessedBlockStarts) {
  auto pair = muted_stage();
  constexpr std::size_t kBlocks = kProcessedStartsKept + 600, kSize = 16;
  send_reference(*pair.sender, testing::uniform_noise(kBlocks * kSize + 3200, 9));
  const auto mic = testing::uniform_noise(kBlocks * kSize, 10);
  std::vector<TrackBlock> out;
  for (std::size_t i = 0; i < kBlocks; ++i) pair.stage->push_microphone(stage_block(mic, i * kSize, kSize), out);
  ASSERT_GT(out.size(), kProcessedStartsKept);
  EXPECT_EQ(pair.stage->processed_starts.size(), kProcessedStartsKept);
  EXPECT_TRUE(pair.stage->processed(out.back().start));
  EXPECT_FALSE(pair.stage->processed(0));
}

TEST(EchoStage, ASilentReferenceLeavesTheMicrophoneDryWithCrossfades) {
  auto pair = muted_stage();
  constexpr std::size_t kSilentFrom = 1280, kSilentTo = kSilentFrom + 70 * 128, kTotal = 12800;
  auto ref = testing::uniform_noise(kTotal + 3200, 4);
  std::fill(ref.begin() + kSilentFrom, ref.begin() + kSilentTo, 0.0f);
  send_reference(*pair.sender, ref);
  const auto mic = testing::uniform_noise(kTotal, 5);
  std::vector<TrackBlock> out;
  for (std::size_t at = 0; at < kTotal; at += 160) pair.stage->push_microphone(stage_block(mic, at, 160), out);
  pair.stage->drain(out);
  std::vector<float> got(kTotal, -1.0f);
  std::size_t next = 0;
  for (const auto& b : out) {
    ASSERT_EQ(b.start, next);
    std::copy(b.samples.begin(), b.samples.end(), got.begin() + static_cast<std::ptrdiff_t>(b.start));
    next += b.samples.size();
  }
  ASSERT_EQ(next, kTotal);
  // The 63rd silent step in a row fades to dry; the first active one fades back.
  constexpr std::size_t kDryFrom = kSilentFrom + 62 * 128;
  for (std::size_t i = 0; i < kTotal; ++i) {
    const float w = static_cast<float>(i % 128 + 1) / 128.0f;
    float want = 0.0f;
    if (i >= kDryFrom && i < kDryFrom + 128) want = w * mic[i];
    if (i >= kDryFrom + 128 && i < kSilentTo) want = mic[i];
    if (i >= kSilentTo && i < kSilentTo + 128) want = (1.0f - w) * mic[i];
    ASSERT_NEAR(got[i], want, 1e-6f) << i;
  }
  const auto trace = echo_stage_report(*pair.stage, echo_thread_cpu_ns());
  EXPECT_EQ(trace.dry_ms, 8u * 128 / 16);
  EXPECT_EQ(trace.blocks, kTotal / 128 + 3) << "a drain steps three more times to push the delayed output out";
  EXPECT_EQ(trace.processed_ms, kTotal / 16);
  EXPECT_FALSE(trace.bypass);
  EXPECT_TRUE(trace.thread_cpu_ms);
}

// The benchmark's account of what the stage leaves dry: frames where the output is the
// microphone itself count apart, and the ERLE over the others is theirs alone.
TEST(EchoScore, CountsWhatIsLeftWhereTheOutputIsTheMicrophoneApart) {
  const auto far = testing::uniform_noise(static_cast<std::size_t>(testing::kSceneSeconds * 16000), 3);
  const auto near = testing::uniform_noise(far.size(), 4);
  auto scene = testing::make_echo_scene(far, near, {});
  ASSERT_TRUE(scene.has_value()) << scene.error();

  const auto dry = testing::score_echo_output(*scene, scene->mic);
  ASSERT_TRUE(dry.left_dry_share.has_value());
  EXPECT_DOUBLE_EQ(*dry.left_dry_share, 1.0);
  EXPECT_FALSE(dry.erle_processed_after_2s_db.has_value());

  // A quarter of the echo's power left until 8 s, the microphone as it came after.
  auto out = scene->mic;
  for (std::size_t i = 0; i < 8 * 16000; ++i) out[i] = scene->near[i] + 0.5f * scene->echo[i];
  const auto half = testing::score_echo_output(*scene, out);
  ASSERT_TRUE(half.left_dry_share.has_value() && half.erle_processed_after_2s_db.has_value());
  EXPECT_GT(*half.left_dry_share, 0.5);
  EXPECT_LT(*half.left_dry_share, 1.0);
  EXPECT_NEAR(*half.erle_processed_after_2s_db, 6.02, 0.05);
}

TEST(EchoStage, TheSystemTrackEndingFinishesTheStage) {
  struct Case {
    bool reference_first;
    bool finish;  // else the sender is just dropped
    std::optional<EchoBypass> outcome;
  };
  for (const auto& c : {Case{false, true, EchoBypass::NoReference}, Case{false, false, EchoBypass::NoReference},
                        Case{true, true, EchoBypass::ReferenceLost}, Case{true, false, std::nullopt}}) {
    auto pair = muted_stage();
    const auto link = pair.sender->link();
    const auto mic = testing::uniform_noise(800, 6);
    std::vector<TrackBlock> out;
    if (c.reference_first) {
      send_reference(*pair.sender, testing::uniform_noise(320, 7));
      pair.stage->push_microphone(stage_block(mic, 0, 160), out);
      pair.stage->push_microphone(stage_block(mic, 160, 160), out);
      ASSERT_TRUE(out.empty());
    }
    if (c.finish) pair.sender->finish();
    pair.sender.reset();
    pair.stage->push_microphone(stage_block(mic, 320, 160), out);
    EXPECT_EQ(pair.stage->bypass, c.outcome);
    EXPECT_EQ(link->stage_finished.load(), c.outcome.has_value());
    if (c.outcome) {
      // Held blocks come out first; the new one passes unchanged.
      ASSERT_EQ(out.size(), c.reference_first ? 3u : 1u);
      EXPECT_EQ(out.back().samples, stage_block(mic, 320, 160).samples);
      EXPECT_EQ(echo_stage_report(*pair.stage, std::nullopt).bypass, c.outcome);
    } else {
      // A sender gone without the track ending: the stage steps on without waiting.
      pair.stage->push_microphone(stage_block(mic, 480, 160), out);
      EXPECT_EQ(starts_of(out), (std::vector<std::uint64_t>{0}));
    }
  }
}

TEST(EchoStage, ACancellerThatWillNotLoadLeavesTheMicrophoneAlone) {
  velto_base::logging::CaptureSink logs;
  auto pair = echo_pair_from_load(std::unexpected(std::string("embedded model: broken")), 3);
  const auto failed = logs.find("the echo canceller could not load; the microphone passes through");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "embedded model: broken");
  EXPECT_EQ(pair.stage->bypass, EchoBypass::ModelUnavailable);
  EXPECT_FALSE(pair.stage->reference);
  EXPECT_TRUE(pair.sender->link()->stage_finished.load());
  const auto mic = testing::uniform_noise(160, 8);
  std::vector<TrackBlock> out;
  pair.stage->push_microphone(stage_block(mic, 0, 160), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].samples, mic);
  const auto trace = echo_stage_report(*pair.stage, std::nullopt);
  EXPECT_EQ(trace.bypass, EchoBypass::ModelUnavailable);
  EXPECT_EQ(trace.blocks, 0u);
  EXPECT_FALSE(trace.block_p95_us);
  EXPECT_FALSE(trace.echo_removed_db);
  EXPECT_FALSE(trace.lag);

  auto loaded = load_echo_canceller();
  EXPECT_FALSE(loaded.stage->bypass);
  EXPECT_EQ(logs.find("the echo canceller loaded").size(), 1u);
  EXPECT_EQ(echo_stage_report(*loaded.stage, std::nullopt).bypass, EchoBypass::NoReference);
}

// The far end through a room 80 ms away, through an ordinary reverberant room (as much of the
// echo in its tail as in its direct path, 120 ms away), and a call where nothing leaks and both
// sides start at once: the canceller must take most of the echo out once the lag has locked,
// keep the near end while both talk, and leave the near end's level alone where there is no
// echo, from its first words on.
TEST(EchoStage, CancelsAFarEndsEchoAndKeepsTheNearEnd) {
  auto far = testing::far_end_speech();
  ASSERT_TRUE(far.has_value()) << far.error();
  auto near = testing::near_end_speech();
  ASSERT_TRUE(near.has_value()) << near.error();
  auto paused = testing::far_end_speech_with_pauses(0.6);
  ASSERT_TRUE(paused.has_value()) << paused.error();
  struct Case {
    const char* name;
    testing::SceneConfig config;
    double erle_after_2s_db;
    bool far_pauses = false;
  };
  using testing::RoomKind;
  const Case cases[] = {
      {"echo 80 ms away", {}, 24.0},
      {"a reverberant room", {.delay_ms = 120, .rt60_s = 0.5, .drr_db = 0.0}, 25.0},
      // A short bright room: its divergences while both talk must not move a filter that had the
      // path right to where the stage's alignment puts the echo.
      {"a short bright room", {.delay_ms = 120, .drr_db = 3.0, .room_seed = 11}, 35.0},
      // A room whose tail carries most of the echo: there the correlation's peak wanders off the
      // direct path, and the stage keeps the lag the canceller works under.
      {"a room that is mostly tail", {.delay_ms = 250, .rt60_s = 0.8, .drr_db = -6.0, .room_seed = 108}, 33.0},
      // A shoebox room, whose response is largest at the lowest frequencies (which the capture's
      // high-pass takes off both tracks).
      {"a shoebox room", {.delay_ms = 100, .rt60_s = 0.6, .room = RoomKind::ImageSource, .drr_db = -3.0, .room_seed = 109}, 22.0},
      // The echo moves 60 ms earlier, before the filter's first tap: until the stage follows it, only
      // the suppressor can take it, from the reference the stage leads by; then the filter kept from
      // before the jump is the room's again.
      {"an echo that moves earlier", {.delay_ms = 150, .rt60_s = 0.8, .drr_db = -6.0, .room_seed = 115, .jump_to_ms = 90}, 33.0},
      // The echo moves 60 ms later, within the filter's reach: the filter chases it until the stage
      // follows, and then the filter kept from before the jump is the room's again.
      {"an echo that moves later", {.delay_ms = 80, .rt60_s = 0.5, .drr_db = 0.0, .room_seed = 116, .jump_to_ms = 140}, 30.5},
      // Two minutes of a loudspeaker whose clock runs 300 ppm apart from the microphone's: the echo's
      // delay grows 4.8 samples a second, which a filter follows only by learning again (28.6 dB
      // after 2 s when the stage left it to the filter).
      {"clocks that drift apart", {.rt60_s = 0.5, .drr_db = 0.0, .room_seed = 117, .drift_ppm = 300.0, .cycles = 4}, 38.0},
      // A long room close to the microphone: much of its tail lies past the filter's reach, where
      // only the suppressor can take it (42.6 dB after 2 s when the suppressor left the tail alone).
      {"a tail past the filter's reach", {.delay_ms = 40, .rt60_s = 0.8, .drr_db = 0.0, .room_seed = 118}, 50.0},
      // A room the filter is still learning two seconds in: it leaves more echo than it estimates,
      // which the suppressor must not take for the near end talking (59.0 dB after 2 s when it did).
      {"a room the filter is still learning", {.delay_ms = 60, .rt60_s = 0.5, .drr_db = 0.0, .room_seed = 195}, 65.0},
      // A short room far off: while only the far end talks, what the filter has yet to learn of it
      // is all echo, and the suppressor takes it whole (50.4 dB after 2 s when it held that to ten
      // times the filter's estimate there too).
      {"a short room far off", {.delay_ms = 250, .rt60_s = 0.3, .drr_db = 0.0, .room_seed = 383}, 62.0},
      // A far end that stops between its clauses in a long room: past the filter's reach the room's
      // tail goes on for as long again, which the suppressor takes before the microphone goes on
      // as it came (41.8 dB after 2 s when it went on as soon as the far end was past the reach).
      {"a far end that pauses in a long room", {.delay_ms = 40, .rt60_s = 0.8, .drr_db = 0.0, .room_seed = 401}, 48.0, true},
      // A short room: the filter takes most of its echo, but under the capture's high-pass and in
      // its resampler's roll-off the reference is too weak for it to learn from, and the echo there
      // is what is left (70.4 dB after 2 s when it was left to the filter's estimate there too).
      {"a short room's echo at the band's edges", {.room_seed = 407}, 76.0},
      // A bright room close by, whose echo the filter learns well: what a pass leaves is then what
      // the suppressor's gains never reached, the Nyquist bin (75.0 dB after 2 s when they left it
      // in place).
      {"a bright room close by", {.delay_ms = 40, .rt60_s = 0.3, .drr_db = 3.0, .room_seed = 410}, 77.0},
      {"no leak", {.leak = false, .near_at_s = 0.5}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = testing::make_echo_scene(c.far_pauses ? *paused : *far, *near, c.config);
    ASSERT_TRUE(scene.has_value()) << scene.error();
    auto r = testing::run_echo_stage(*scene);
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto score = testing::score_echo_output(*scene, r->out);
    EXPECT_EQ(r->trace.model_failed_blocks, 0u);
    EXPECT_LE(score.taken_db, 0.5);
    EXPECT_LE(score.taken_first_half_s_db, 1.0);
    EXPECT_GE(score.double_talk_sdr_db, 10.0);
    if (!c.config.leak) continue;
    ASSERT_TRUE(score.erle_after_2s_db);
    EXPECT_GE(*score.erle_after_2s_db, c.erle_after_2s_db);
    ASSERT_TRUE(r->lock_s);
    EXPECT_LE(*r->lock_s, 4.0);
    ASSERT_TRUE(r->trace.echo_removed_db);
    EXPECT_GT(*r->trace.echo_removed_db, 15.0f);
  }
}

// Flite's rms as the far end, in reverberant rooms, with festival's kal at the near end.
TEST(EchoStage, TakesAnEchoTheFilterHasNotLearntWhileOnlyTheFarEndTalks) {
  auto far = testing::flite_speech(testing::near_end_text(), "rms");
  ASSERT_TRUE(far.has_value()) << far.error();
  auto near = testing::festival_speech(testing::far_end_text(), "kal_diphone");
  ASSERT_TRUE(near.has_value()) << near.error();
  struct Case {
    const char* name;
    testing::SceneConfig config;
    double erle_after_2s_db;
  };
  const Case cases[] = {
      // After a pause the far end makes a sound it had not made before: the filter has not learnt
      // the room in the bins it excites, so the error there rises at once while the estimate and
      // the suppressor's learnt gain stay low. While the near end does not talk the suppressor
      // takes the coarse echo there too (30.9 dB after 2 s when it took it only in doubt).
      {"a sound the filter has not learnt", {.delay_ms = 60, .rt60_s = 0.6, .drr_db = -2.0, .room_seed = 7004}, 35.0},
      // The echo moves 70 ms earlier and the far end pauses soon after: the doubt that takes the
      // moved echo must not fade over the pause, when nothing shows the filter came right (23.0
      // dB after 2 s when it faded, 29.8 when it held, 26.9 since the residual's hold is short
      // while the near end talks).
      {"an echo that moved earlier, then a pause", {.delay_ms = 160, .rt60_s = 0.5, .drr_db = -1.0, .room_seed = 7015, .jump_to_ms = 90}, 25.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = testing::make_echo_scene(*far, *near, c.config);
    ASSERT_TRUE(scene.has_value()) << scene.error();
    auto r = testing::run_echo_stage(*scene);
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto score = testing::score_echo_output(*scene, r->out);
    ASSERT_TRUE(score.erle_after_2s_db);
    EXPECT_GE(*score.erle_after_2s_db, c.erle_after_2s_db);
    EXPECT_LE(score.taken_db, 0.5);
  }
}

// A man's low voice at the near end shares the bands a woman's echo is loudest in. The residual
// the suppressor held from the far end alone, and the coarse echo it took while in doubt, took
// his syllables with it: 9.5 and 9.2 dB while both talk, under what the linear filter alone
// leaves (about 15).
TEST(EchoStage, KeepsAManTalkingOverAWomansEcho) {
  struct Case {
    const char* name;
    std::expected<std::vector<float>, std::string> far, near;
    testing::SceneConfig config;
  };
  Case cases[] = {
      {"espeak-ng", testing::espeak_speech(testing::far_end_text(), "en-gb+f4"), testing::espeak_speech(testing::near_end_text(), "en-us+m3"),
       {.delay_ms = 40, .rt60_s = 0.3, .drr_db = 0.0, .room_seed = 136}},
      {"a recorded woman, flite's kal16", testing::recorded_speech("fr_CA_f_June", {"demo-congrats", "demo-instruct", "vm-options"}),
       testing::flite_speech(testing::far_end_text(), "kal16"), {.delay_ms = 180, .rt60_s = 0.4, .drr_db = -2.0, .room_seed = 7003}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.far.has_value()) << c.far.error();
    ASSERT_TRUE(c.near.has_value()) << c.near.error();
    auto scene = testing::make_echo_scene(*c.far, *c.near, c.config);
    ASSERT_TRUE(scene.has_value()) << scene.error();
    auto r = testing::run_echo_stage(*scene);
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto score = testing::score_echo_output(*scene, r->out);
    EXPECT_GE(score.double_talk_sdr_db, 10.0);
    ASSERT_TRUE(score.erle_after_2s_db);
    EXPECT_GE(*score.erle_after_2s_db, 30.0);
  }
}

// A reverberant room 240 ms away, whose first lag estimate lands on a reflection 13 ms after
// the direct path: the later estimates find the direct path, before the filter's first tap, and
// the suppressor alone took 20 dB or so of it, which held the lag for the whole meeting.
TEST(EchoStage, FollowsAnEchoThatCameEarlierThanTheFilterReaches) {
  auto far = testing::recorded_speech("it_IT_m_Carlo", {"demo-instruct", "vm-options", "demo-echotest"});
  ASSERT_TRUE(far.has_value()) << far.error();
  auto near = testing::flite_speech(testing::near_end_text(), "slt");
  ASSERT_TRUE(near.has_value()) << near.error();
  auto scene = testing::make_echo_scene(*far, *near, {.delay_ms = 240, .rt60_s = 0.45, .drr_db = -3.0, .room_seed = 9106});
  ASSERT_TRUE(scene.has_value()) << scene.error();
  auto r = testing::run_echo_stage(*scene);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto score = testing::score_echo_output(*scene, r->out);
  ASSERT_TRUE(score.erle_after_2s_db);
  EXPECT_GE(*score.erle_after_2s_db, 30.0);
  EXPECT_GE(score.double_talk_sdr_db, 10.0);
}

// Headphones plugged in mid-call: the far end plays on, but nothing of it reaches the microphone
// any more. The filter that knew the room must not write its estimate of the far end into a
// silent microphone track (which the meeting transcribes as the user's own speech).
TEST(EchoStage, WritesNoFarEndIntoAMicrophoneThatFellSilent) {
  auto far = testing::far_end_speech();
  ASSERT_TRUE(far.has_value()) << far.error();
  auto near = testing::near_end_speech();
  ASSERT_TRUE(near.has_value()) << near.error();
  auto scene = testing::make_echo_scene(*far, *near, {});
  ASSERT_TRUE(scene.has_value()) << scene.error();
  const auto at = [](double s) { return static_cast<std::size_t>(s * 16000); };
  for (std::size_t i = at(8.0); i < at(testing::kDoubleTalkAt); ++i) scene->mic[i] = scene->echo[i] = 0.0f;
  auto r = testing::run_echo_stage(*scene);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto energy = [](const std::vector<float>& x, std::size_t lo, std::size_t hi) {
    double e = 0.0;
    for (std::size_t i = lo; i < hi && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
  };
  // The echo the microphone held over the 3.5 s before, against what comes out over the 3.5 s
  // after (the output runs a few steps behind).
  const double before = energy(scene->echo, at(4.5), at(8.0)), after = energy(r->out, at(8.2), at(11.7));
  ASSERT_GT(before, 0.0);
  EXPECT_LT(10.0 * std::log10(std::max(after, 1e-20) / before), -40.0);
}

// A scene whose echo moves from one delay to another under two recorded voices, as the stage scores it.
testing::EchoScore moved_echo_score(const char* far_voice, const char* near_voice, int from_ms, int to_ms, double rt60_s,
                                    std::uint32_t seed) {
  auto far = testing::recorded_speech(far_voice, {"demo-congrats", "demo-echotest", "vm-options"});
  EXPECT_TRUE(far.has_value()) << far.error();
  auto near = testing::recorded_speech(near_voice, {"priv-callee-options", "demo-congrats"});
  EXPECT_TRUE(near.has_value()) << near.error();
  if (!far || !near) return {};
  testing::SceneConfig config;
  config.delay_ms = from_ms;
  config.jump_to_ms = to_ms;
  config.rt60_s = rt60_s;
  config.drr_db = 0.0;
  config.room_seed = seed;
  auto scene = testing::make_echo_scene(*far, *near, config);
  EXPECT_TRUE(scene.has_value()) << scene.error();
  if (!scene) return {};
  auto r = testing::run_echo_stage(*scene);
  EXPECT_TRUE(r.has_value()) << r.error();
  if (!r) return {};
  return testing::score_echo_output(*scene, r->out);
}

// The echo moves 55 ms earlier under recorded voices. For its first passes the filter that had
// the room leaves about half of a microphone no louder than its estimate, too little to count as
// a divergence or as an error above the microphone; the suppressor must take the echo from then
// on, not only once the filter has diverged or the stage has followed.
TEST(EchoStage, TakesAnEchoThatMovedFromTheFirstPassesAfter) {
  const auto score = moved_echo_score("en_US_f_Allison", "it_IT_m_Carlo", 130, 75, 0.5, 122);
  ASSERT_TRUE(score.erle_after_2s_db);
  // 25.7 dB when only a divergence or an error above the microphone put the filter in doubt.
  EXPECT_GE(*score.erle_after_2s_db, 27.0);
  EXPECT_GE(score.double_talk_sdr_db, 10.0);
}

// An echo that moves later leaves the filter's estimate following the reference's older
// envelope, so that the microphone comes out up to a few times louder than the estimate for the
// first passes, as a near end starting to talk would: a share of the doubt must take it.
TEST(EchoStage, TakesAnEchoThatMovedLaterFromTheFirstPassesAfter) {
  const auto score = moved_echo_score("it_IT_f_Menardi", "ru_RU_f_IvrvoiceRU", 100, 160, 0.6, 124);
  ASSERT_TRUE(score.erle_after_2s_db);
  // 25.1 dB when only a microphone no louder than the estimate put a settled filter in doubt, 33.0
  // when that share was a fifth of the doubt.
  EXPECT_GE(*score.erle_after_2s_db, 35.0);
  EXPECT_GE(score.double_talk_sdr_db, 10.0);
}

}  // namespace
}  // namespace velto_core::meeting::echo
