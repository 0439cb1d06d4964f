/*
 * Stands in for the speech models with simple arithmetic on loudness, so a test knows beforehand
 * what will be heard, and builds the meeting those models run over. `tone` makes the audio,
 * `PassesFixture::spool` stores it in blocks, and the stream and encoder fakes turn the mean level
 * of what they are given into words or a direction. The opener and loader factories share a
 * counter and a list with the test, which can then see how often and where the fakes were called.
 */
#include "velto_core/meeting/passes/passes_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "velto_base/thread/channel.hpp"
#include "velto_core/meeting/tracks/spool.hpp"

namespace velto_core::meeting::passes::testing {

using namespace std::chrono_literals;

// A sine's mean absolute value is about 0.64 of its peak, so the level 0.5 averages about 0.32,
// well over the 0.05 at which `LevelStream::feed` says "loud".
std::vector<float> tone(std::size_t samples, float level) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = level * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
  return out;
}

std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> LevelStream::transcribe(std::span<const float>) {
  return std::unexpected(velto_asr::AsrError::inference_failed("this stream only streams"));
}

std::expected<velto_asr::StreamPartial, velto_asr::AsrError> LevelStream::feed(std::span<const float> samples) {
  double sum = 0;
  for (const float s : samples) sum += std::fabs(s);
  // An empty grain counts as quiet, and testing for it first keeps the division from running on
  // zero samples.
  const bool loud = !samples.empty() && sum / static_cast<double>(samples.size()) > 0.05;
  std::string word = loud ? "loud " : "hush ";
  // Each word carries its own trailing space, so a loud grain and then a quiet one finish as "loud
  // hush done".
  text_ += word;
  return velto_asr::StreamPartial{word, samples.size(), 0};
}

// The collected words stay after this call; `reset` is what clears them before the stream hears
// something new.
std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> LevelStream::finalize_stream() {
  velto_asr::AsrTranscript t;
  t.text = text_ + "done";
  return t;
}

StreamOpener level_streams(std::shared_ptr<StreamCounter> counter) {
  return [counter]() -> std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> {
    // Counted before the failure check, so `opened` includes refused attempts.
    ++counter->opened;
    if (counter->fail) return std::unexpected(velto_asr::AsrError::not_found("the meeting model is gone"));
    return std::make_unique<LevelStream>();
  };
}

std::expected<std::vector<float>, speaker::SpeakerModelError> LevelEncoder::embed(std::span<const float> clip) {
  double sum = 0;
  for (const float s : clip) sum += std::fabs(s);
  const float level = clip.empty() ? 0.0F : static_cast<float>(sum / static_cast<double>(clip.size()));
  // The fixed second part of 0.1 keeps the length above zero even for silence, which becomes (0,
  // 1). A tone at 0.5 averages about 0.32 and becomes about (0.95, 0.30), so the two have a cosine
  // near 0.30.
  const float n = std::sqrt(level * level + 0.01F);
  return std::vector<float>{level / n, 0.1F / n};
}

std::expected<std::vector<speaker::SpeechTurn>, speaker::SegmentationError> WindowSegmenter::segment(std::span<const float> window,
                                                                                                    std::uint64_t first_sample) {
  // Recorded before the failure check, because the list's size is also the call number. With
  // `fail_at` 2 the first window succeeds and the second and later ones fail, and their first
  // samples are listed too.
  firsts->push_back(first_sample);
  if (fail_at > 0 && static_cast<int>(firsts->size()) >= fail_at) {
    return std::unexpected(speaker::SegmentationError{speaker::SegmentationError::Kind::Inference, "the window would not segment", {}, 0, 0});
  }
  return std::vector<speaker::SpeechTurn>{{first_sample, first_sample + window.size(), true, 0, false}};
}

SpeakerModelLoader level_models(std::shared_ptr<std::vector<std::uint64_t>> firsts, int fail_at) {
  return [firsts, fail_at]() -> std::expected<speaker::SpeakerModels, std::string> {
    auto segmenter = std::make_unique<WindowSegmenter>();
    // Without a list from the test the segmenter keeps its own. A shared list also carries the
    // call count from one loaded segmenter to the next.
    if (firsts) segmenter->firsts = firsts;
    segmenter->fail_at = fail_at;
    return speaker::SpeakerModels{std::make_unique<LevelEncoder>(), std::move(segmenter)};
  };
}

PassesFixture::PassesFixture() : meetings_(dir_.path() / "meetings") {
  auto db = store::open_meeting_database(meetings_);
  EXPECT_TRUE(db) << (db ? "" : db.error().text());
  db_ = *db;
}

void PassesFixture::add_meeting(store::MeetingState state, std::uint64_t started_at) {
  store::MeetingRecord r;
  r.id = kMeetingId;
  r.started_at_unix_ms = started_at;
  r.state = state;
  ASSERT_TRUE(db_->insert_meeting(r));
}

void PassesFixture::spool(store::MeetingTrack track, std::vector<float> samples) {
  if (!spool_made_) {
    auto s = tracks::create_meeting_spool(meetings_, kMeetingId);
    ASSERT_TRUE(s);
    spool_ = *s;
    spool_made_ = true;
  }
  // Each call starts its own writer and numbers the samples from zero.
  auto writer = tracks::spawn_spool_writer(spool_, track);
  ASSERT_TRUE(writer);
  constexpr std::size_t kBlock = 1600;
  // Blocks of 1600 samples are 100 ms at 16 samples a millisecond. 4000 samples go in as 1600,
  // 1600 and 800, stamped 0, 100 and 200 ms.
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    TrackBlock b;
    b.start = at;
    b.at_ms = at / 16;
    b.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + kBlock)));
    ASSERT_TRUE(writer->tap->take(b));
  }
  // The tap is given up before the writer is stopped, so no block can follow the stop.
  writer->tap.reset();
  ASSERT_TRUE(tracks::stop_spool_writer(std::move(writer->handle), 30s));
}

store::Utterance PassesFixture::utterance(std::uint64_t seq, store::MeetingTrack track, std::uint64_t start, std::uint64_t end,
                                          std::string text) {
  store::Utterance u;
  u.id = {kMeetingId, seq};
  u.track = track;
  u.attribution = store::Attribution::provisional(track);
  u.raw_text = u.text = std::move(text);
  u.samples = {start, end};
  // Host times are derived from the samples: 16000 to 32000 becomes 1000 to 2000 ms. The utterance
  // is only built here; storing it is up to the caller.
  u.host_ms = {start / 16, end / 16};
  u.slots = store::slots_of(u.samples);
  return u;
}

}  // namespace velto_core::meeting::passes::testing
