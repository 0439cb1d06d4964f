// The recognition feed over queued events, a scripted stream and the manual clock.
#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/feed/feed_state.hpp"
#include "velto_core/meeting/feed/feed_test_support.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using store::GapKind;
using store::Range;

// Filters on kind before std::get, which would throw on a payload of another type. The order of
// sending is kept, so the result can be compared with report.gaps as it is.
std::vector<GapEvent> gaps_sent(const std::vector<FeedMessage>& messages) {
  std::vector<GapEvent> gaps;
  for (const auto& m : messages) {
    if (m.kind == FeedMessageKind::Gap) gaps.push_back(std::get<GapEvent>(m.payload));
  }
  return gaps;
}

std::vector<SeamRecord> seams_sent(const std::vector<FeedMessage>& messages) {
  std::vector<SeamRecord> seams;
  for (const auto& m : messages) {
    if (m.kind == FeedMessageKind::Seam) seams.push_back(std::get<SeamRecord>(m.payload));
  }
  return seams;
}

// Reads the raw lines, where read_trace_file gives parsed fields; only the raw text can pin the
// order of the fields and their exact form.
std::vector<std::string> text_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Even with nothing fed, the stream is finalized once. The epoch of 1 comes from the reset at the
// start: the scripted stream begins at epoch 0 and adds one at each reset.
TEST(AsrFeed, ATrackWithoutAudioFinalisesAFreshStreamAndReportsNothing) {
  FeedRig rig;
  const auto report = rig.run();
  EXPECT_EQ(report.outcome, FeedOutcome{});
  EXPECT_EQ(rig.model->log->finalizes, 1);
  EXPECT_TRUE(rig.model->log->feeds.empty());
  EXPECT_TRUE(rig.messages().empty());
  EXPECT_EQ(report.fed_samples + report.skipped_samples + report.gated_samples, 0u);
  EXPECT_EQ(report.first_sample, 0u);
  EXPECT_EQ(report.final_position, 0u);
  EXPECT_EQ(report.expected_epoch, 1u);
}

TEST(AsrFeed, SpeechBecomesOneUtteranceWithPartialSnapshotsThenAFinalRow) {
  FeedRig rig;
  // The scripted stream moves the shared manual clock by this much inside each feed call, so
  // engine time is exact instead of measured.
  rig.model->options.per_feed = 40ms;
  // The track's first block starts at 48,000: the feed's origin.
  rig.audio(sound_block(48'000, kGrain, 0.3f, 3'000));
  // 3,560 is 3,000 plus one grain, 8,960 / 16 = 560 ms, so the host time of the two blocks lies on
  // one line.
  rig.audio(sound_block(48'000 + kGrain, kGrain, 0.3f, 3'560));
  const auto report = rig.run();
  const auto messages = rig.messages();

  const auto partials = partial_rows(messages);
  ASSERT_EQ(partials.size(), 2u);
  EXPECT_EQ(partials[0].raw_text, "alpha");
  EXPECT_EQ(partials[1].text, "alpha beta");
  EXPECT_EQ(partials[1].samples, (Range{48'000, 48'000 + 2 * kGrain}));

  const auto rows = finals(messages);
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.id, (UtteranceId{"01JMEETING0000000000000000", 1}));
  EXPECT_EQ(row.raw_text, "alpha beta");
  EXPECT_FALSE(row.text.empty());
  EXPECT_EQ(row.samples, (Range{48'000, 48'000 + 2 * kGrain}));
  // The row ends one grain after the second block's start: 3,560 + 560 = 4,120.
  EXPECT_EQ(row.host_ms, (Range{3'000, 4'120}));  // past the last anchor: 16 samples a millisecond
  // Counted in grains from track sample 0, not from the feed's origin, the row runs from 48,000 /
  // 8,960 = 5.36 to 65,920 / 8,960 = 7.36. It touches grains 5 to 7, and the end is exclusive.
  EXPECT_EQ(row.slots, (Range{5, 8}));
  EXPECT_EQ(row.epoch, 1u);
  EXPECT_EQ(row.attribution, store::Attribution::provisional(MeetingTrack::Microphone));
  EXPECT_EQ(messages.back().kind, FeedMessageKind::FinalUtterance);
  // The shared counter holds the next number to give: the only row took 1 and left 2. The partial
  // snapshots used up no numbers of their own.
  EXPECT_EQ(rig.seq->load(), 2u);

  EXPECT_EQ(report.outcome, FeedOutcome{});
  EXPECT_EQ(report.utterance_keys, (std::vector<UtteranceId>{row.id}));
  EXPECT_EQ(report.fed_samples, 2 * kGrain);
  EXPECT_EQ(report.partials, 2u);
  EXPECT_EQ(report.engine_ms, 80u);  // two grains of 40 ms on the manual clock
  EXPECT_EQ(report.latency_count, 2u);
  EXPECT_EQ(report.first_sample, 48'000u);
  EXPECT_EQ(report.final_position, 48'000 + 2 * kGrain);
  EXPECT_EQ(report.anchors.size(), 2u);
  EXPECT_EQ(rig.model->log->resets, 1);  // once at the start
}

// Each case feeds some sound, jumps ahead and feeds one more grain. The loss must show up alike in
// the gap message, the seam, the log line and the report.
TEST(AsrFeed, AJumpInTheAudioBreaksTheStreamAndRecordsARepairableGapAndASeam) {
  struct Case {
    const char* name;
    std::size_t first_block;  // samples before the jump
    std::uint64_t next_start;
    bool announced;                  // a Dropped range comes ahead of the next block
    std::optional<std::uint64_t> mark;  // a pause mark before the jump
    Range gap;
    std::uint64_t lookback_start;
    std::size_t keys;  // the last closed utterances the seam names
  };
  // With 3,000 samples pending, less than a grain, none of them reached the stream, so the gap
  // starts at 0 and not at 3,000, and all 19,000 samples count as skipped. With a whole grain fed
  // first, the gap starts at 8,960 and is 16,000 long.
  const Case cases[] = {
      {"nothing pending", kGrain, kGrain + 16'000, false, std::nullopt, {kGrain, kGrain + 16'000}, kGrain, 1},
      // What was pending goes with the jump.
      {"3,000 pending", 3'000, 19'000, false, std::nullopt, {0, 19'000}, 0, 1},
      {"a dropped range", kGrain, kGrain + 16'000, true, std::nullopt, {kGrain, kGrain + 16'000}, kGrain, 1},
      // The seam reaches back to the pause mark, over the utterance before it.
      {"after a pause mark", kGrain, kGrain + 16'000, false, 4'000, {kGrain, kGrain + 16'000}, 4'000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedRig rig;
    velto_base::logging::CaptureSink logs;
    rig.audio(sound_block(0, c.first_block, 0.3f, 0));
    if (c.mark) rig.mark(*c.mark);
    // The announced range and the jump in the next block's start describe the same loss, so
    // together they must still give one gap and one stream break.
    if (c.announced) rig.dropped(c.first_block, c.next_start);
    rig.audio(sound_block(c.next_start, kGrain, 0.3f, c.next_start / 16));
    const auto report = rig.run();
    const auto messages = rig.messages();
    const auto gaps = gaps_sent(messages);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0], (GapEvent{.track = MeetingTrack::Microphone,
                                 .kind = GapKind::ConsumerLoss,
                                 .range = c.gap,
                                 .repairable = true,
                                 .unrecoverable = {},
                                 .at_ms = c.next_start / 16}));
    EXPECT_EQ(report.gaps, gaps);
    EXPECT_EQ(report.skipped_samples, c.gap.end - c.gap.start);
    EXPECT_EQ(report.stream_breaks, 1u);
    EXPECT_EQ(report.expected_epoch, 2u);
    // One reset at the start and one for the break, which is also why the epoch ends at 2.
    EXPECT_EQ(rig.model->log->resets, 2);
    const auto broke = logs.find("the meeting ASR stream was deliberately broken");
    ASSERT_EQ(broke.size(), 1u);
    EXPECT_EQ(broke[0].field("backlog_samples"), std::to_string(c.gap.end - c.gap.start));

    // The seam waits for the end, then names the closed utterances it reaches.
    const auto seams = seams_sent(messages);
    ASSERT_EQ(seams.size(), 1u);
    EXPECT_EQ(seams[0].from, c.gap.start);
    EXPECT_EQ(seams[0].to, c.gap.end);
    EXPECT_EQ(seams[0].lookback_start, c.lookback_start);
    // No text follows the last grain, so the seam's end is the end of the track's audio.
    EXPECT_EQ(seams[0].end, c.next_start + kGrain);
    EXPECT_EQ(seams[0].epoch, 2u);
    const auto rows = finals(messages);
    ASSERT_GE(rows.size(), c.keys);
    std::vector<UtteranceId> keys;
    // The seam names the newest closed rows in the order they closed. The size check above keeps
    // this unsigned subtraction from wrapping below zero.
    for (auto i = rows.size() - c.keys; i < rows.size(); ++i) keys.push_back(rows[i].id);
    EXPECT_EQ(seams[0].keys, keys);
    EXPECT_EQ(report.seams, seams);
  }
}

// A session pause differs from a loss: what was pending is fed before the skip, the gap cannot be
// repaired, and the stream is not reset.
TEST(AsrFeed, APauseFeedsTheSpeechReceivedBeforeItAndMarksOnlyThePauseAsPaused) {
  FeedRig rig;
  // 5,000 samples are less than a grain of 8,960, so without the pause they would wait for more
  // audio. The pause makes the feed hand them over as a short piece.
  rig.audio(sound_block(0, 5'000));
  rig.paused(5'000, 21'000);
  rig.audio(sound_block(21'000, kGrain, 0.3f, 1'312));
  const auto report = rig.run();
  const auto messages = rig.messages();

  // The 5,000 samples before the pause reach the stream, then the grain after it.
  EXPECT_EQ(rig.model->log->feeds, (std::vector<std::size_t>{5'000, kGrain}));
  const auto gaps = gaps_sent(messages);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].kind, GapKind::Paused);
  EXPECT_EQ(gaps[0].range, (Range{5'000, 21'000}));
  EXPECT_EQ(gaps[0].unrecoverable, (std::vector<Range>{{5'000, 21'000}}));
  EXPECT_FALSE(gaps[0].repairable);
  EXPECT_EQ(report.skipped_samples, 16'000u);
  EXPECT_EQ(report.fed_samples, 5'000 + kGrain);

  // The speech before the pause closes with it; the one after starts where its grain does.
  const auto rows = finals(messages);
  ASSERT_EQ(rows.size(), 2u);
  // The short piece is loud enough for the scripted stream to give a word, so the speech before
  // the pause gets its own row instead of being lost.
  EXPECT_EQ(rows[0].raw_text, "alpha");
  EXPECT_EQ(rows[0].samples, (Range{0, 5'000}));
  // By now the stream has taken 5,000 + 8,960 = 13,960 samples, which is no whole number of
  // grains. The start comes out right only because grains are counted afresh after the short
  // piece; see grain_base in feed_state.hpp.
  EXPECT_EQ(rows[1].samples, (Range{21'000, 21'000 + kGrain}));
  EXPECT_EQ(rig.model->log->resets, 1);  // the stream goes on across the pause
}

// The position is 12,000 in both cases. A pause from 10,000 lies before it, so the gap starts at
// 10,000 and counts 16,000 samples; a pause from 30,000 lies after it, so the gap starts at 12,000
// and counts 28,000.
TEST(AsrFeed, APausedRangeBeforeOrAfterThePositionSkipsFromTheEarlierOfTheTwo) {
  struct Case {
    SampleRange paused;
    Range gap;
    std::uint64_t skipped;
  };
  const Case cases[] = {{{10'000, 26'000}, {10'000, 26'000}, 16'000}, {{30'000, 40'000}, {12'000, 40'000}, 28'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paused.start);
    FeedRig rig;
    // A block with no samples still sets the position, which lets the case start at 12,000 without
    // feeding anything.
    rig.audio(sound_block(12'000, 0));  // the origin, nothing pending
    rig.paused(c.paused.start, c.paused.end);
    rig.audio(sound_block(c.paused.end, kGrain));
    const auto report = rig.run();
    ASSERT_EQ(report.gaps.size(), 1u);
    EXPECT_EQ(report.gaps[0].range, c.gap);
    EXPECT_EQ(report.skipped_samples, c.skipped);
    EXPECT_EQ(report.stream_breaks, 0u);
    // The grain after the pause lands where it belongs.
    const auto rows = finals(rig.messages());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].samples, (Range{c.paused.end, c.paused.end + kGrain}));
  }
}

// The limit is 20 blocks of 16,000, or 320,000 samples, and is itself still allowed; one sample
// more drops the lot. All blocks are queued before the run starts, so the feed meets them as one
// backlog.
TEST(AsrFeed, ABacklogOverTheLimitIsDroppedAndTheStreamJumpsPastIt) {
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over);
    FeedRig rig;
    for (int i = 0; i < 20; ++i) rig.audio(silent_block(i * 16'000ull, 16'000));
    if (over) rig.audio(silent_block(320'000, 1));
    const auto report = rig.run();
    EXPECT_EQ(report.backlog_peak_samples, over ? 320'001u : 320'000u);
    if (!over) {
      // 35 grains, then the last 6,400 samples before finalize.
      EXPECT_EQ(rig.model->log->feeds.size(), 36u);
      EXPECT_EQ(rig.model->log->feeds.back(), 6'400u);
      EXPECT_EQ(report.fed_samples, 320'000u);
      EXPECT_TRUE(report.gaps.empty());
      continue;
    }
    // Nothing of the backlog is kept, not even its newest samples: the position moves to 320,001
    // and the gap covers everything from 0.
    EXPECT_TRUE(rig.model->log->feeds.empty());
    ASSERT_EQ(report.gaps.size(), 1u);
    EXPECT_EQ(report.gaps[0].kind, GapKind::ConsumerLoss);
    EXPECT_EQ(report.gaps[0].range, (Range{0, 320'001}));
    EXPECT_EQ(report.skipped_samples, 320'001u);
    EXPECT_EQ(report.final_position, 320'001u);
    // The seam is reported although no audio follows the jump and silence left no utterance to
    // name.
    ASSERT_EQ(report.seams.size(), 1u);
  }
}

// Three sounding grains end for three different reasons: silence, a pause mark and the stop. The
// trace must name them in that order.
TEST(AsrFeed, UtterancesCloseAtSilencePauseMarksAndTheStopAndTheTraceSaysWhy) {
  velto_base::testing::TempDir dir;
  auto session_clock = std::make_shared<ManualMeetingClock>(10'000);
  FeedRig rig;
  // The trace clock stands at 10,000 and the file is opened with 9,000, so at_ms and origin_at_ms
  // read 1,000 throughout. The closed_at_ms values follow the audio instead: 8,960 / 16 = 560.
  rig.trace = tracks::open_meeting_trace_file(dir.path(), "asr-trace.jsonl", session_clock, 9'000);
  ASSERT_TRUE(rig.trace);
  std::uint64_t at = 0;
  auto grain = [&](float value) {
    rig.audio(sound_block(at, kGrain, value, at / 16));
    at += kGrain;
  };
  grain(0.3f);
  for (int i = 0; i < 4; ++i) grain(0.0f);  // over 2 s after the last text
  grain(0.3f);
  // The mark lies inside the sixth grain, at 53,660, yet the row closes at that grain's end,
  // 53,760, because text comes with whole grains.
  rig.mark(at - 100);
  grain(0.3f);
  const auto report = rig.run();
  const auto rows = finals(rig.messages());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].samples, (Range{0, kGrain}));  // closed at its last text
  EXPECT_EQ(rows[1].samples, (Range{5 * kGrain, 6 * kGrain}));
  EXPECT_EQ(rows[2].samples, (Range{6 * kGrain, 7 * kGrain}));
  EXPECT_EQ(report.first_partial_count, 3u);

  const auto lines = tracks::read_trace_file(dir.path() / "asr-trace.jsonl");
  ASSERT_TRUE(lines.has_value()) << lines.error();
  std::vector<std::string> reasons;
  for (const auto& line : lines->lines) {
    // Origin and tick lines have no close_reason, so find gives null for them and they are passed
    // over.
    if (const auto* reason = line.find("close_reason")) reasons.push_back(reason->as_string());
  }
  const auto texts = text_lines(dir.path() / "asr-trace.jsonl");
  EXPECT_EQ(reasons, (std::vector<std::string>{"silence_timeout", "pause", "stop"}));
  // The tick's line follows what its audio closed; the stop comes after the last tick.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], R"({"track":"mic","origin_sample":0,"origin_at_ms":1000})");
  EXPECT_EQ(texts[1], R"({"seq":1,"track":"mic","start_sample":0,"end_sample":8960,"closed_at_ms":560,"chars":5,)"
                      R"("close_reason":"silence_timeout","first_partial_ms":1000})");
  // One tick took all seven queued grains: 7 * 8,960 = 62,720. That is why both earlier closes
  // stand before this line and only the stop's close comes after it.
  EXPECT_EQ(texts[3], R"({"track":"mic","batch_samples":62720,"engine_ms":0,"lock_wait_ms":0,"model_ms":0,)"
                          R"("paired_grains":0,"backlog_samples":62720,"at_ms":1000,"skipped":0})");
}

// Index 1 is the second feed call. The first grain gives a partial and counts as fed; the failing
// grain does not count, and the third never reaches the stream. The feed ends without finalizing,
// but run_asr_feed still returns a report, also when the stream throws.
TEST(AsrFeed, AStreamFailureOrAThrowEndsTheFeedWithAReportOfWhatItReached) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    FeedRig rig;
    velto_base::logging::CaptureSink logs;
    (throws ? rig.model->options.throw_feed_at : rig.model->options.fail_feed_at) = 1;
    for (int i = 0; i < 3; ++i) rig.audio(sound_block(i * kGrain, kGrain));
    const auto report = rig.run();
    EXPECT_EQ(report.outcome.kind, throws ? FeedOutcome::Kind::Panicked : FeedOutcome::Kind::StreamFailed);
    EXPECT_EQ(report.outcome.text, throws ? "the scripted stream threw" : velto_asr::asr_engine_error_fmt(
                                                                                velto_asr::AsrError::inference_failed("the scripted stream failed")));
    const auto logged = logs.find(throws ? "the meeting ASR feed panicked; reporting what it had"
                                         : "the meeting ASR stream failed; ending this track's feed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("detail"), report.outcome.text);
    EXPECT_EQ(report.fed_samples, kGrain);
    EXPECT_EQ(rig.model->log->finalizes, 0);
    // The open utterance is neither closed nor stored.
    EXPECT_TRUE(finals(rig.messages()).empty());
    EXPECT_EQ(report.partials, 1u);
  }
}

// Both cases end as OpenFailed with the reason in the text: the first when the model gives no
// stream, the second when the stream names another model than the one that opened it.
TEST(AsrFeed, AStreamThatWillNotOpenOrIsAnotherModelEndsBeforeAnythingRuns) {
  FeedRig refused;
  refused.model->open_error = velto_asr::AsrError::not_found("no such model");
  auto report = refused.run();
  EXPECT_EQ(report.outcome,
            (FeedOutcome{FeedOutcome::Kind::OpenFailed,
                         "streaming-test: " + velto_asr::asr_engine_error_fmt(velto_asr::AsrError::not_found("no such model"))}));

  FeedRig other;
  // Only the stream's id changes; the shared model still calls itself streaming-test, so the
  // comparison fails before the queued block is fed.
  other.model->options.model_id = "another-model";
  other.audio(sound_block(0, kGrain));
  report = other.run();
  EXPECT_EQ(report.outcome, (FeedOutcome{FeedOutcome::Kind::OpenFailed,
                                         "stream identity mismatch: the shared model is streaming-test, the stream reports another-model"}));
  EXPECT_TRUE(other.model->log->feeds.empty());
  EXPECT_EQ(report.fed_samples, 0u);
}

TEST(AsrFeed, AFeedWithoutAReceiverWarnsOnceAndRunsToTheEnd) {
  FeedRig rig;
  velto_base::logging::CaptureSink logs;
  // The receiving end goes away before the run, so the partials and the final row all have nowhere
  // to go, yet a single warning is logged.
  rig.store_side.release();
  for (int i = 0; i < 3; ++i) rig.audio(sound_block(i * kGrain, kGrain));
  const auto report = rig.run();
  EXPECT_EQ(report.outcome, FeedOutcome{});
  EXPECT_EQ(logs.find("the meeting ASR fan-out has no receiver; the feed continues and reports").size(), 1u);
  // A key in the report means that the utterance was closed, not that anyone received it.
  EXPECT_EQ(report.utterance_keys.size(), 1u);
  EXPECT_EQ(report.fed_samples, 3 * kGrain);
}

// Each partial claims epoch 3 where the feed expects 1. The feed takes over 3 at the first one, so
// the second matches and no further warning follows. The open utterance goes on across the change
// and keeps both words.
TEST(AsrFeed, AnEpochTheFeedDidNotCauseIsWarnedOnceAndAdopted) {
  FeedRig rig;
  velto_base::logging::CaptureSink logs;
  rig.model->options.epoch_override = 3;
  for (int i = 0; i < 2; ++i) rig.audio(sound_block(i * kGrain, kGrain));
  const auto report = rig.run();
  const auto warned = logs.find("the streaming engine's epoch moved without this feed resetting it");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("expected"), "1");
  EXPECT_EQ(warned[0].field("got"), "3");
  EXPECT_EQ(report.expected_epoch, 3u);
  const auto rows = finals(rig.messages());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].raw_text, "alpha beta");
}

TEST(AsrFeed, QuietTicksAfterTheFirstHundredAreCountedInsteadOfWritten) {
  velto_base::testing::TempDir dir;
  FeedRig rig;
  auto trace = tracks::open_meeting_trace_file(dir.path(), "asr-trace.jsonl", std::make_shared<ManualMeetingClock>(), 0);
  ASSERT_TRUE(trace);
  AsrFeedStart start = rig.start();
  start.trace = trace;
  // The feed is built directly and its loop never runs, so the test decides what every tick line
  // is given.
  AsrFeed feed(std::move(start), scripted_stream({}, std::make_shared<ScriptedStreamLog>()));
  for (int i = 0; i < 100; ++i) write_asr_tick_line(feed, 0, 0, 0, 0, 0, 0);
  // A backlog of 31,999 is still quiet and only counted; 32,000, two seconds of audio, is written
  // and carries skipped = 1. The count then starts again, so the last line also carries 1: 100 + 2
  // = 102 lines.
  write_asr_tick_line(feed, 0, 31'999, 0, 0, 0, 0);
  write_asr_tick_line(feed, 0, 32'000, 0, 0, 0, 0);
  write_asr_tick_line(feed, 0, 0, 0, 0, 0, 0);
  // Engine time alone makes a tick worth writing. Its model_ms is the engine time less the wait
  // for the lock: 7 - 2 = 5.
  write_asr_tick_line(feed, 0, 0, 7, 2, 0, 0);
  // The feed and the test share the trace file, so both let go of it before it is read back.
  feed.trace.reset();
  trace.reset();
  const auto lines = tracks::read_trace_file(dir.path() / "asr-trace.jsonl");
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->lines.size(), 102u);
  EXPECT_EQ(lines->lines[100].find("skipped")->as_unsigned(), 1u);
  EXPECT_EQ(lines->lines[101].find("skipped")->as_unsigned(), 1u);
  EXPECT_EQ(lines->lines[101].find("model_ms")->as_unsigned(), 5u);
}

// The rank is 0.9 * n rounded up: 9 of 10, 10 of 11 (from 9.9) and 4 of 4 (from 3.6), which picks
// 9 from {5, 1, 9, 7}. The descending list shows that the input need not be sorted.
TEST(AsrFeed, LatencyP90IsTheNearestRank) {
  struct Case {
    std::vector<std::uint32_t> values;
    std::uint64_t p90;
  };
  std::vector<std::uint32_t> ten, eleven;
  for (std::uint32_t i = 1; i <= 10; ++i) ten.push_back(i);
  for (std::uint32_t i = 11; i >= 1; --i) eleven.push_back(i);
  const Case cases[] = {{{5, 1, 9, 7}, 9}, {ten, 9}, {eleven, 10}, {{4}, 4}, {{}, 0}};
  for (const auto& c : cases) EXPECT_EQ(latency_p90(c.values), c.p90) << c.values.size();
}

}  // namespace
}  // namespace velto_core::meeting::asr_feed
