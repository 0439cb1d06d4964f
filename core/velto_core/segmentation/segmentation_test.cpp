/*
 * Checks region finding, digit handling, the cutting of long numeric segments and the joining of
 * texts on hand-made input, without running an engine. Frame helpers lay out detector verdicts on
 * a 32 ms grid, and the expected numbers follow from the paddings and limits given in each test.
 * The merge gate is tested through a table of text triples, the long segment through a made-up
 * transcript with timed words.
 */
#include <gtest/gtest.h>

#include "velto_core/segmentation/consumer.hpp"
#include "velto_core/segmentation/regions.hpp"
#include "velto_core/segmentation/segmentation_test_support.hpp"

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
    // A frame is speech only if it lies wholly inside a span, so spans starting and ending on
    // multiples of 32 come back exactly.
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
  // The two bursts count as one dropped region, because merging into 0-96 comes before the length
  // check.
  EXPECT_EQ(tiny.dropped_count, 1u);

  // The pause of 512 ms is under the 899 ms gap, so the regions join before padding gives 1024 -
  // 200 and 4000 + 200.
  auto near = vad_speech_regions(speech_between(6000, {{1024, 2016}, {2528, 4000}}), 6000, region, "v");
  EXPECT_EQ(near.regions, (std::vector<Region>{{824, 4200}}));
  // A pause of 992 ms exceeds the gap, and the padded regions still lie 592 ms apart.
  auto far = vad_speech_regions(speech_between(6000, {{1024, 2016}, {3008, 4000}}), 6000, region, "v");
  EXPECT_EQ(far.regions, (std::vector<Region>{{824, 2216}, {2808, 4200}}));

  auto trimmed = vad_speech_regions(speech_between(5000, {{992, 3008}}), 5000, edge, "v");
  EXPECT_EQ(trimmed.regions, (std::vector<Region>{{792, 3208}}));
  // 3208 - 792 = 2416 ms kept, which leaves 2584 of the 5000.
  EXPECT_EQ(trimmed.kept_ms, 2416u);
  EXPECT_EQ(trimmed.trimmed_ms, 2584u);
  // The span of 256 ms falls short of 300.
  EXPECT_EQ(vad_speech_regions(speech_between(5000, {{992, 1248}}), 5000, edge, "v").status, trace::VadDecision::Dropped);
  EXPECT_EQ(vad_speech_regions(speech_between(5000, {}), 5000, edge, "v").status, trace::VadDecision::Silence);

  auto backwards = vad_speech_regions(std::vector{frame(32, 64, true), frame(0, 32, true)}, 700, region, "v");
  EXPECT_EQ(backwards.status, trace::VadDecision::Degraded);
  EXPECT_EQ(backwards.regions, (std::vector<Region>{{0, 700}}));
  EXPECT_TRUE(backwards.note->starts_with("vad engine reported non-monotonic speech frames"));

  std::vector<float> s(16000, 1.0f);
  // 10 ms gives 160 samples. The second region runs past the one-second buffer and is cut to its
  // last 8000 samples.
  EXPECT_EQ(gather_region_samples(s, 16000, std::vector<Region>{{0, 10}, {500, 2000}}).size(), 160u + 8000u);
}

TEST(DigitCut, TokensRunawaysAndDigits) {
  EXPECT_EQ(token_key("(Twenty,"), "twenty");
  EXPECT_EQ(token_key("..."), "");
  EXPECT_TRUE(has_numeric_token("call 555 now"));
  EXPECT_TRUE(has_numeric_token("at five"));
  // "oh" has the value 0 in a digit sequence but does not by itself make a text numeric, as it is
  // also an ordinary word.
  EXPECT_FALSE(has_numeric_token("oh well"));
  EXPECT_EQ(digit_sequence("oh five 12"), (std::vector<std::uint8_t>{0, 5, 1, 2}));
  EXPECT_EQ(*detect_runaway_signature("one one one one"),
            "a spoken-number word repeated 4x consecutively (>= 4) -- the -prs digit-repetition runaway");
  EXPECT_EQ(*detect_runaway_signature("code 5555555"),
            "a digit character repeated 7x consecutively (>= 6) -- the digit-rendered form of the -prs repetition runaway");
  // Three equal words stay below the limit of four, and "two" begins a new run.
  EXPECT_FALSE(detect_runaway_signature("one one one two"));
  // Runs are shortened per stretch only in a text that carries a signature.
  EXPECT_EQ(digit_sequence("5 5 5 5 5 and 111111").size(), 2u + 2u);
  // The stretches of three and two 5s are separated by "and", so all five survive; only the seven
  // 1s shrink to two.
  EXPECT_EQ(digit_sequence("5 5 5 and 5 5 then 1111111").size(), 5u + 2u);
}

TEST(DigitCut, MergeGateTable) {
  struct Case {
    const char *a, *b, *m;
    bool retry;
    MergeDecision want;
  };
  // In the first case "five" meets "one" at the cut, which is gain enough. "555" and "1234" are
  // digits, not number words, so that merge needs an additional digit such as the 9. The repeated
  // 5s of "code 5555555" count as two, so "code 55 and 1" loses nothing.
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
  // The merged text is printed on failure to show which row broke.
  for (const auto& c : cases) EXPECT_EQ(merge_gate(c.a, c.b, c.m, c.retry), c.want) << c.m;
}

TEST(DigitCut, ALongNumericSegmentKeepsAboutTenSecondsOfTail) {
  // 15 s of decode audio, one word a second; the 5 s mark falls between "six" and "and".
  SegmentDecode d;
  d.called = true;
  d.audio.assign(15 * kTestRate, 0.1f);
  const char* words[] = {"we", "met", "on", "day", "five", "and", "then", "walked", "to", "the",
                         "shop", "with", "our", "numbers", "nine"};
  // Each word lasts 900 ms and is followed by a 100 ms pause; the leading space marks where a new
  // word starts.
  for (int i = 0; i < 15; ++i) {
    d.transcript.pieces.push_back({std::string(i ? " " : "") + words[i], static_cast<std::uint32_t>(i * 1000),
                                   static_cast<std::uint32_t>(i * 1000 + 900)});
    d.transcript.text += d.transcript.pieces.back().text;
  }
  // As long as the decoded audio and over the 10 s limit, so hold_segment has to look for a cut.
  SpeechSegment seg{std::vector<float>(15 * kTestRate, 0.1f), 0, 15000, true};
  HeldWindow w;
  std::vector<std::string> texts;
  // The target is 5000 ms. "then" at 6000 scores 2001 and beats "day" at 3000 with 4000.
  hold_segment(w, seg, d, texts);
  // Word 5 ("five") is numeric, so the boundaries next to it are passed over; "then" at 6 s wins.
  ASSERT_EQ(texts, (std::vector<std::string>{"we met on day five and"}));
  ASSERT_TRUE(w.held);
  EXPECT_EQ(w.held->text, "then walked to the shop with our numbers nine");
  EXPECT_EQ(w.held->segment.end_ms, 15000u);
  // "and" ends at 5900, later than 120 ms before "then", so the cut falls at 5900 and leaves 9100
  // ms of 16 samples each.
  EXPECT_EQ(w.held->segment.samples.size(), (15000u - 5900u) * 16u);
  EXPECT_EQ(w.held->segment.start_ms, 5900u);
  EXPECT_EQ(flush_held_window(w), (std::vector<std::string>{"then walked to the shop with our numbers nine"}));
  // Flushing also empties the window, so the same text cannot be handed out twice.
  EXPECT_FALSE(w.held);
}

// A single full stop goes when the next piece begins in lower case, but stays after two dots or
// before a capital. Outer spaces and empty pieces leave no trace in the result.
TEST(Consumer, JoinsPiecesAsWritten) {
  EXPECT_EQ(join_segment_texts({"It is 5.", " then we go "}), "It is 5 then we go");
  EXPECT_EQ(join_segment_texts({"Wait..", "then"}), "Wait.. then");
  EXPECT_EQ(join_segment_texts({"Done.", "", "Next"}), "Done. Next");
}

}  // namespace
}  // namespace velto_core::segmentation
