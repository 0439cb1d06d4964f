#include <gtest/gtest.h>

#include "velto_asr/testing/speech_clips.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/segmentation/consumer.hpp"
#include "velto_core/segmentation/test_support.hpp"

namespace velto_core::segmentation {
namespace {

using namespace testing;

VadFrame frame(std::uint32_t s, std::uint32_t e, bool speech, std::optional<float> p = std::nullopt) {
  return VadFrame{p, s, e, speech};
}

std::vector<VadFrame> speech_between(std::uint32_t total_ms, std::vector<Region> speech) {
  std::vector<VadFrame> out;
  for (std::uint32_t t = 0; t < total_ms; t += 32) {
    bool s = false;
    for (auto [a, b] : speech) s |= t >= a && t + 32 <= b;
    out.push_back(frame(t, std::min(t + 32, total_ms), s, s ? 0.9f : 0.1f));
  }
  return out;
}

TEST(Regions, RegionAndEdgeModesFollowTheTable) {
  const RegionParams region{200, 200, 300, 899, false};
  const RegionParams edge{200, 200, 300, 200, true};
  // A short burst merged across a small gap is still too short.
  auto tiny = vad_speech_regions(std::vector{frame(0, 32, true), frame(32, 64, false), frame(64, 96, true)}, 96, region, "v");
  EXPECT_EQ(tiny.status, trace::VadDecision::Dropped);
  EXPECT_EQ(tiny.dropped_count, 1u);

  auto near = vad_speech_regions(speech_between(6000, {{1024, 2016}, {2528, 4000}}), 6000, region, "v");
  EXPECT_EQ(near.regions, (std::vector<Region>{{824, 4200}}));
  auto far = vad_speech_regions(speech_between(6000, {{1024, 2016}, {3008, 4000}}), 6000, region, "v");
  EXPECT_EQ(far.regions, (std::vector<Region>{{824, 2216}, {2808, 4200}}));

  auto trimmed = vad_speech_regions(speech_between(5000, {{992, 3008}}), 5000, edge, "v");
  EXPECT_EQ(trimmed.regions, (std::vector<Region>{{792, 3208}}));
  EXPECT_EQ(trimmed.kept_ms, 2416u);
  EXPECT_EQ(trimmed.trimmed_ms, 2584u);
  EXPECT_EQ(vad_speech_regions(speech_between(5000, {{992, 1248}}), 5000, edge, "v").status, trace::VadDecision::Dropped);
  EXPECT_EQ(vad_speech_regions(speech_between(5000, {}), 5000, edge, "v").status, trace::VadDecision::Silence);

  auto backwards = vad_speech_regions(std::vector{frame(32, 64, true), frame(0, 32, true)}, 700, region, "v");
  EXPECT_EQ(backwards.status, trace::VadDecision::Degraded);
  EXPECT_EQ(backwards.regions, (std::vector<Region>{{0, 700}}));
  EXPECT_TRUE(backwards.note->starts_with("vad engine reported non-monotonic speech frames"));

  std::vector<float> s(16000, 1.0f);
  EXPECT_EQ(gather_region_samples(s, 16000, std::vector<Region>{{0, 10}, {500, 2000}}).size(), 160u + 8000u);
}

TEST(Boundary, CutsAfterSilenceAtHardLimitAndAtPauses) {
  LoudnessVad vad;
  BoundaryDetector d(kDictationBoundaryConfig, kTestRate);
  // One second of speech then silence: a cut 200 ms after the last speech frame (992 ms).
  auto audio = cat({tone(1000, 10), tone(1500, 0)});
  std::optional<SpeechSegment> seg;
  for (std::size_t i = 0; i < audio.size() && !seg; i += 1600) {
    auto r = boundary_detector_push(d, vad, std::span(audio).subspan(i, 1600));
    ASSERT_TRUE(r);
    seg = std::move(*r);
  }
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->start_ms, 0u);
  EXPECT_EQ(seg->end_ms, 1192u);
  EXPECT_FALSE(seg->forced);
  EXPECT_EQ(d.offset_ms, 1192u);

  // 35 s without a usable pause: forced cut at exactly 30 s.
  BoundaryDetector h(kDictationBoundaryConfig, kTestRate);
  std::optional<SpeechSegment> hard;
  auto talk = tone(1000, 10);
  for (int i = 0; i < 35 && !hard; ++i) {
    auto r = boundary_detector_push(h, vad, talk);
    ASSERT_TRUE(r);
    if (*r && (*r)->end_ms == 30000) hard = std::move(*r);
  }
  ASSERT_TRUE(hard);
  EXPECT_TRUE(hard->forced);
  EXPECT_EQ(hard->samples.size(), 30u * 16000u);

  // A long buffer with one short pause gets cut in its middle, forced.
  BoundaryDetector p(kDictationBoundaryConfig, kTestRate);
  auto paused = cat({tone(15000, 10), tone(320, 0), tone(6000, 10)});
  std::optional<SpeechSegment> pause_cut;
  for (std::size_t i = 0; i < paused.size() && !pause_cut; i += 4800) {
    auto r = boundary_detector_push(p, vad, std::span(paused).subspan(i, std::min<std::size_t>(4800, paused.size() - i)));
    ASSERT_TRUE(r);
    pause_cut = std::move(*r);
  }
  ASSERT_TRUE(pause_cut);
  EXPECT_TRUE(pause_cut->forced);
  EXPECT_NEAR(static_cast<int>(pause_cut->end_ms), 15160, 40);

  vad.fail = true;
  BoundaryDetector f(kDictationBoundaryConfig, kTestRate);
  EXPECT_EQ(boundary_detector_push(f, vad, tone(400, 10)).error(), "session run failed");
}

// The detector's voice-activity run goes on between polls; a second detector that scores its
// whole buffer afresh at every poll must see the same frames and cut at the same points.
void expect_resumed_run_matches_whole_runs(VadEngine& vad, VadEngine& reference, const std::vector<float>& audio,
                                           std::size_t check_every) {
  BoundaryDetector d(kDictationBoundaryConfig, kTestRate);
  BoundaryDetector whole(kDictationBoundaryConfig, kTestRate);
  std::size_t cuts = 0;
  for (std::size_t i = 0, k = 0; i < audio.size(); i += 320, ++k) {
    const auto chunk = std::span(audio).subspan(i, std::min<std::size_t>(320, audio.size() - i));
    whole.vad_run = {};
    auto got = boundary_detector_push(d, vad, chunk);
    auto want = boundary_detector_push(whole, reference, chunk);
    ASSERT_TRUE(got && want);
    ASSERT_EQ(got->has_value(), want->has_value()) << "at " << i;
    if (*got) {
      ++cuts;
      EXPECT_EQ((*got)->start_ms, (*want)->start_ms);
      EXPECT_EQ((*got)->end_ms, (*want)->end_ms);
      EXPECT_EQ((*got)->forced, (*want)->forced);
      EXPECT_EQ((*got)->samples, (*want)->samples);
    }
    if (k % check_every == 0 || i + 320 >= audio.size()) {
      auto frames = boundary_detector_frames(d, vad);
      auto fresh = reference.run(d.buffer, kTestRate);
      ASSERT_TRUE(frames && fresh);
      ASSERT_EQ(std::vector<VadFrame>(frames->begin(), frames->end()), *fresh) << "at " << i;
    }
  }
  EXPECT_GT(cuts, 1u);
}

TEST(Boundary, ResumedVoiceActivityMatchesWholeBufferRuns) {
  {
    SCOPED_TRACE("scripted detector");
    LoudnessVad vad, reference;
    // Cuts after silence, at a pause of a long buffer and at the hard limit.
    const auto audio = cat({tone(2000, 10), tone(1200, 0), tone(15000, 20), tone(320, 0), tone(6000, 10),
                            tone(33000, 30), tone(700, 0)});
    expect_resumed_run_matches_whole_runs(vad, reference, audio, 1);
  }
  {
    SCOPED_TRACE("silero");
    auto vad = velto_asr::vad::load_silero_vad(0.5f);
    auto reference = velto_asr::vad::load_silero_vad(0.5f);
    ASSERT_TRUE(vad && reference);
    const auto phrases = velto_asr::testing::read_speech_clip("phrases.f32");
    const auto audio = cat({phrases, tone(1500, 0), phrases});
    expect_resumed_run_matches_whole_runs(*vad, *reference, audio, 25);
  }
}

// A poll scores only the audio that arrived since the one before (and the short last window
// again); the trim of the final tail scores only what came after the last poll.
TEST(Boundary, EachPollScoresOnlyTheNewAudio) {
  LoudnessVad vad;
  BoundaryDetector d(kDictationBoundaryConfig, kTestRate);
  // 19 s of speech without a pause: no cut, one growing buffer.
  const auto audio = tone(19000, 10);
  std::size_t polls = 0;
  for (std::size_t i = 0; i + 320 <= audio.size(); i += 320) {
    const std::size_t before = vad.scored;
    const std::size_t whole_before = d.vad_run.samples / 512;
    auto r = boundary_detector_push(d, vad, std::span(audio).subspan(i, 320));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    if (vad.scored == before) continue;
    ++polls;
    const std::size_t whole_now = d.buffer.size() / 512;
    EXPECT_LE(vad.scored - before, whole_now - whole_before + 1) << "at " << i;
  }
  EXPECT_GE(polls, 60u);
  EXPECT_LT(vad.scored, audio.size() / 512 + 2 * polls);

  const std::size_t before = vad.scored;
  auto tail = boundary_detector_frames(d, vad);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), (audio.size() + 511) / 512);
  EXPECT_LE(vad.scored - before, 300u * 16u / 512u + 2u);
}

TEST(DigitCut, TokensRunawaysAndDigits) {
  EXPECT_EQ(token_key("(Twenty,"), "twenty");
  EXPECT_EQ(token_key("..."), "");
  EXPECT_TRUE(has_numeric_token("call 555 now"));
  EXPECT_TRUE(has_numeric_token("at five"));
  EXPECT_FALSE(has_numeric_token("oh well"));
  EXPECT_EQ(digit_sequence("oh five 12"), (std::vector<std::uint8_t>{0, 5, 1, 2}));
  EXPECT_EQ(*detect_runaway_signature("one one one one"),
            "a spoken-number word repeated 4x consecutively (>= 4) -- the -prs digit-repetition runaway");
  EXPECT_EQ(*detect_runaway_signature("code 5555555"),
            "a digit character repeated 7x consecutively (>= 6) -- the digit-rendered form of the -prs repetition runaway");
  EXPECT_FALSE(detect_runaway_signature("one one one two"));
  // Runs are shortened per stretch only in a text that carries a signature.
  EXPECT_EQ(digit_sequence("5 5 5 5 5 and 111111").size(), 2u + 2u);
  EXPECT_EQ(digit_sequence("5 5 5 and 5 5 then 1111111").size(), 5u + 2u);
}

TEST(DigitCut, MergeGateTable) {
  struct Case {
    const char *a, *b, *m;
    bool retry;
    MergeDecision want;
  };
  const Case cases[] = {
      {"my number is five five five", "one two three four", "my number is five five five one two three four", false,
       MergeDecision::Accepted},
      {"call 555", "1234 now", "call 5551234 now", false, MergeDecision::RejectedNoImprovement},
      {"call 555", "1234 now", "call 55591234 now", false, MergeDecision::Accepted},
      {"call 555", "1234 now", "call 55591234 now", true, MergeDecision::AcceptedOnRetry},
      {"five five five", "one two three four", "five five one two three four", false, MergeDecision::RejectedValueDropped},
      {"we met at twenty", "three people came", "we met at twenty three people came", false, MergeDecision::Accepted},
      {"we met at twenty", "three people came", "we met at twenty three people came", true,
       MergeDecision::RejectedNoImprovement},
      {"one", "one", "one one one one", false, MergeDecision::RejectedRunaway},
      {"code 5555555", "and 1", "code 55 and 1", false, MergeDecision::Accepted},
      {"a 1", "b 2", "  ", false, MergeDecision::RejectedEmptyDecode},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_gate(c.a, c.b, c.m, c.retry), c.want) << c.m;
}

TEST(DigitCut, ALongNumericSegmentKeepsAboutTenSecondsOfTail) {
  // 15 s of decode audio, one word a second; the 5 s mark falls between "six" and "and".
  SegmentDecode d;
  d.called = true;
  d.audio.assign(15 * kTestRate, 0.1f);
  const char* words[] = {"we", "met", "on", "day", "five", "and", "then", "walked", "to", "the",
                         "shop", "with", "our", "numbers", "nine"};
  for (int i = 0; i < 15; ++i) {
    d.transcript.pieces.push_back({std::string(i ? " " : "") + words[i], static_cast<std::uint32_t>(i * 1000),
                                   static_cast<std::uint32_t>(i * 1000 + 900)});
    d.transcript.text += d.transcript.pieces.back().text;
  }
  SpeechSegment seg{std::vector<float>(15 * kTestRate, 0.1f), 0, 15000, true};
  HeldWindow w;
  std::vector<std::string> texts;
  hold_segment(w, seg, d, texts);
  // Word 5 ("five") is numeric, so the boundaries next to it are passed over; "then" at 6 s wins.
  ASSERT_EQ(texts, (std::vector<std::string>{"we met on day five and"}));
  ASSERT_TRUE(w.held);
  EXPECT_EQ(w.held->text, "then walked to the shop with our numbers nine");
  EXPECT_EQ(w.held->segment.end_ms, 15000u);
  EXPECT_EQ(w.held->segment.samples.size(), (15000u - 5900u) * 16u);
  EXPECT_EQ(w.held->segment.start_ms, 5900u);
  EXPECT_EQ(flush_held_window(w), (std::vector<std::string>{"then walked to the shop with our numbers nine"}));
  EXPECT_FALSE(w.held);
}

TEST(Consumer, JoinsPiecesAsWritten) {
  EXPECT_EQ(join_segment_texts({"It is 5.", " then we go "}), "It is 5 then we go");
  EXPECT_EQ(join_segment_texts({"Wait..", "then"}), "Wait.. then");
  EXPECT_EQ(join_segment_texts({"Done.", "", "Next"}), "Done. Next");
}

struct ConsumerFixture : ::testing::Test {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::vector<std::string> observed;
  std::shared_ptr<asr::AsrLifecycle> lifecycle;
  velto_base::thread::DropCounter dropped = velto_base::thread::new_drop_counter();

  SegmentationHandle start(velto_base::thread::Receiver<std::vector<float>> rx,
                           std::map<int, std::string> words, std::function<bool()> fail_now = {}) {
    lifecycle = word_lifecycle(std::move(words), calls, std::move(fail_now));
    SegmentationInputs in;
    in.tap = std::move(rx);
    in.dropped = dropped;
    in.vad_factory = [] { return std::expected<std::unique_ptr<VadEngine>, std::string>(std::make_unique<LoudnessVad>()); };
    in.lifecycle = lifecycle;
    in.model_id = "word-model";
    in.observer = [this](std::string t) { observed.push_back(std::move(t)); };
    auto h = spawn_segmentation_consumer(std::move(in));
    EXPECT_TRUE(h);
    return std::move(*h);
  }
};

TEST_F(ConsumerFixture, EmptyDictationCallsNoEngine) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto h = start(std::move(rx), {});
  tx.release();
  auto r = h.join();
  ASSERT_TRUE(r);
  const auto& o = std::get<SegmentationOutcome>(*r);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.piece_count, 0u);
  EXPECT_EQ(o.tail_decode_ms, 0u);
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(lifecycle->shared->load(), 0u);
}

TEST_F(ConsumerFixture, DecodesSegmentsWhileSpeakingAndMergesANumberAcrossACut) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto h = start(std::move(rx), {{10, "hello"}, {20, "there."}, {30, "my"}, {40, "number"}, {50, "five"}, {60, "one"}});
  auto audio = cat({tone(600, 10), tone(600, 20), tone(1200, 0),              // "hello there." then a pause
                    tone(500, 30), tone(500, 40), tone(500, 50), tone(1200, 0),  // "my number five" held
                    tone(500, 60), tone(300, 0)});                               // "one" merges with it
  for (std::size_t i = 0; i < audio.size(); i += 1600) {
    tx.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(i),
                               audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 1600))));
  }
  tx.release();
  auto r = h.join();
  ASSERT_TRUE(r);
  const auto* o = std::get_if<SegmentationOutcome>(&*r);
  ASSERT_TRUE(o) << std::get<SegmentationAbort>(*r).display();
  EXPECT_EQ(o->text, "hello there my number five one");
  ASSERT_EQ(o->merge_attempts.size(), 1u);
  EXPECT_EQ(o->merge_attempts[0].decision, MergeDecision::Accepted);
  EXPECT_EQ(o->piece_count, 2u);
  ASSERT_TRUE(o->engine_identity);
  EXPECT_EQ(o->engine_identity->model_id, "word-model");
  EXPECT_TRUE(observed.empty());
}

TEST_F(ConsumerFixture, ADroppedChunkOrAFailedDecodeAbortsAndTellsTheObserver) {
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto h = start(std::move(rx), {{10, "hi"}});
    tx.send(tone(100, 10));
    dropped->store(1);
    tx.release();
    auto r = h.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<SegmentationAbort>(*r).kind, SegmentationAbort::Kind::TapGap);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0], "segmentation abandoned: the capture tap reported a dropped chunk (exact gap detection, not a "
                           "tolerance heuristic)");
  }
  dropped->store(0);
  observed.clear();
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto h = start(std::move(rx), {{10, "hi"}}, [] { return true; });
    tx.send(cat({tone(600, 10), tone(1200, 0)}));
    tx.release();
    auto r = h.join();
    ASSERT_TRUE(r);
    const auto& a = std::get<SegmentationAbort>(*r);
    EXPECT_EQ(a.kind, SegmentationAbort::Kind::AsrFailure);
    EXPECT_TRUE(a.display().starts_with("segmentation asr failure: ")) << a.display();
    ASSERT_FALSE(observed.empty());
  }
}

class ThrowingVad final : public VadEngine {
 public:
  std::string_view name() const override { return "throwing-vad"; }

 protected:
  std::expected<float, std::string> score_window(std::span<const float>, std::vector<float>&) override {
    throw std::runtime_error("detector blew up");
  }
  bool is_speech(float) const override { return false; }
};

// A panic anywhere in the body, even one thrown by the engine while it held the lifecycle's
// lock: the observer hears the panic itself, the resident engine is evicted (its lock
// recovered), the thread ends with an ASR failure, and the lifecycle serves the next decode.
TEST_F(ConsumerFixture, APanicInTheBodyEvictsTheEngineAndEndsAsAnAsrFailure) {
  const VadFactory loudness = [] {
    return std::expected<std::unique_ptr<VadEngine>, std::string>(std::make_unique<LoudnessVad>());
  };
  struct Case {
    const char* where;
    VadFactory vad;
    bool engine_throws;
  };
  const Case cases[] = {
      {"detector creation",
       []() -> std::expected<std::unique_ptr<VadEngine>, std::string> { throw std::runtime_error("no session"); }, false},
      {"detector run", [] { return std::expected<std::unique_ptr<VadEngine>, std::string>(std::make_unique<ThrowingVad>()); },
       false},
      {"engine call", loudness, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    observed.clear();
    auto boom = std::make_shared<std::atomic<bool>>(false);
    lifecycle = word_lifecycle({{10, "hi"}}, calls, [boom]() -> bool {
      if (*boom) throw std::runtime_error("engine blew up");
      return false;
    });
    ASSERT_TRUE(asr::transcribe_standalone(*lifecycle, "word-model", tone(200, 10), {}));
    ASSERT_TRUE(asr::try_resident_descriptor(*lifecycle));
    boom->store(c.engine_throws);

    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    SegmentationInputs in;
    in.tap = std::move(rx);
    in.dropped = dropped;
    in.vad_factory = c.vad;
    in.lifecycle = lifecycle;
    in.model_id = "word-model";
    in.observer = [this](std::string t) { observed.push_back(std::move(t)); };
    auto h = spawn_segmentation_consumer(std::move(in));
    ASSERT_TRUE(h);
    tx.send(cat({tone(600, 10), tone(1200, 0)}));
    tx.release();
    auto r = h->join();
    ASSERT_TRUE(r) << r.error();
    const auto* a = std::get_if<SegmentationAbort>(&*r);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, SegmentationAbort::Kind::AsrFailure);
    EXPECT_EQ(a->display(), "segmentation asr failure: segmentation consumer panicked");
    EXPECT_EQ(observed, std::vector<std::string>{"segmentation consumer panicked"});
    EXPECT_FALSE(asr::try_resident_descriptor(*lifecycle));
    EXPECT_EQ(lifecycle->shared->load(), 0u);
    boom->store(false);
    EXPECT_TRUE(asr::transcribe_standalone(*lifecycle, "word-model", tone(200, 10), {}));
  }
}

}  // namespace
}  // namespace velto_core::segmentation
