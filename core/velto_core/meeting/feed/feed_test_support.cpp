/*
 * Replaces the recognizer and the feed's surroundings with scripted parts, so a test can queue a
 * track's events, run the feed on its own thread and read what was sent. FeedRig joins two
 * channels: run() ends the event side and hands its receiver to the feed, and messages() then
 * drains the output. The rig's model opens a ScriptedStream that logs its calls and answers loud
 * samples with words. A rig serves one run, because start() moves the receiver out.
 */
#include "velto_core/meeting/feed/feed_test_support.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velto_core::meeting::asr_feed::testing {
namespace {

class ScriptedStream final : public velto_asr::StreamingAsrEngine {
 public:
  ScriptedStream(ScriptedStreamOptions o, std::shared_ptr<ScriptedStreamLog> log) : o_(std::move(o)), log_(std::move(log)) {}
  ~ScriptedStream() override {
    if (o_.hang) o_.hang->mark_gone();
  }
  std::string_view name() const override { return "scripted"; }
  std::string_view model_id() const override { return o_.model_id; }
  velto_asr::EnginePlacement placement() const override { return velto_asr::cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return 1; }
  bool is_batch() const override { return false; }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float>) override { return velto_asr::AsrTranscript{}; }

  std::expected<velto_asr::StreamPartial, velto_asr::AsrError> feed(std::span<const float> samples) override {
    // Counts the earlier calls, so the *_feed_at options are zero-based. The call is logged before
    // it can hang, throw or fail, so the log includes it while fed_ does not.
    const int index = static_cast<int>(log_->feeds.size());
    log_->feeds.push_back(samples.size());
    log_->first_values.push_back(samples.empty() ? 0.0f : samples.front());
    if (o_.clock) o_.clock->advance(o_.per_feed);
    if (index == o_.hang_feed_at && o_.hang) o_.hang->hold();
    if (index == o_.throw_feed_at) throw std::runtime_error("the scripted stream threw");
    if (index == o_.fail_feed_at) return std::unexpected(velto_asr::AsrError::inference_failed("the scripted stream failed"));
    fed_ += samples.size();
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::fabs(s));
    std::string piece;
    if (peak > 0.05f) {
      // Only loud input uses up a word, and the list starts over at its end. It must not be empty,
      // as the remainder would divide by zero.
      piece = o_.words[next_word_ % o_.words.size()];
      ++next_word_;
    }
    text_ += piece;
    return velto_asr::StreamPartial{piece, fed_, o_.epoch_override.value_or(epoch_)};
  }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> finalize_stream() override {
    ++log_->finalizes;
    velto_asr::AsrTranscript t;
    t.text = o_.final_text.value_or(text_ + o_.final_extra);
    return t;
  }
  void reset() override {
    ++log_->resets;
    // The first reset makes this 1, the epoch a new feed expects. next_word_ is left alone, so the
    // words go on across a reset.
    ++epoch_;
    fed_ = 0;
    text_.clear();
  }
  std::chrono::nanoseconds wait_total() const override { return {}; }
  std::uint64_t paired_grain_count() const override { return 0; }

 private:
  ScriptedStreamOptions o_;
  std::shared_ptr<ScriptedStreamLog> log_;
  std::uint64_t fed_ = 0;
  std::uint32_t epoch_ = 0;
  std::size_t next_word_ = 0;
  std::string text_;
};

}  // namespace

// Reports the hold first, then blocks the feeding thread until release() or the time limit. Flags
// are never lowered, so later holds return at once after a release.
void StreamHang::hold() {
  raise(held_);
  (void)wait_until(released_, std::chrono::seconds(120));
}

void StreamHang::release() { raise(released_); }
bool StreamHang::wait_until_held() { return wait_until(held_, std::chrono::seconds(60)); }
void StreamHang::mark_gone() { raise(gone_); }
bool StreamHang::wait_until_gone() { return wait_until(gone_, std::chrono::seconds(60)); }

void StreamHang::raise(bool& flag) {
  std::lock_guard lock(mu_);
  flag = true;
  cv_.notify_all();
}

bool StreamHang::wait_until(const bool& flag, std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  // The flag is checked before waiting, so one raised earlier is not missed; false means the time
  // ran out.
  return cv_.wait_for(lock, limit, [&] { return flag; });
}

std::unique_ptr<velto_asr::StreamingAsrEngine> scripted_stream(ScriptedStreamOptions options, std::shared_ptr<ScriptedStreamLog> log) {
  return std::make_unique<ScriptedStream>(std::move(options), std::move(log));
}

std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> ScriptedModel::open_stream() const {
  if (open_error) return std::unexpected(*open_error);
  // Every stream gets its own copy of the options but shares the log, so counts add up over all
  // streams.
  return scripted_stream(options, log);
}

TrackBlock sound_block(std::uint64_t start, std::size_t n, float value, std::uint64_t at_ms) {
  TrackBlock b;
  b.start = start;
  b.samples.assign(n, value);
  b.at_ms = at_ms;
  return b;
}

FeedRig::FeedRig() {
  auto [tx, rx] = velto_base::thread::make_channel<TrackFeedEvent>();
  events = std::move(tx);
  feed_side = std::move(rx);
  auto [otx, orx] = velto_base::thread::make_channel<FeedMessage>();
  out = std::move(otx);
  store_side = std::move(orx);
  // The stream moves the same clock the feed reads, which is how per_feed turns into engine time.
  model->options.clock = clock;
}

AsrFeedStart FeedRig::start() {
  AsrFeedStart s;
  s.messages = std::move(feed_side);
  s.out = out;
  // The feed's copy becomes the only sender, so the output channel ends with the feed.
  out.release();
  s.meeting_id = "01JMEETING0000000000000000";
  s.seq = seq;
  s.model = model;
  s.settings = settings;
  s.trace = trace;
  s.track = track;
  s.clock = clock;
  return s;
}

AsrFeedReport FeedRig::run() {
  // The feed runs until the event channel ends; on this same thread it would otherwise wait
  // forever.
  events.release();
  return run_asr_feed(start());
}

// Takes the messages out without blocking, so a second call returns only what came since.
std::vector<FeedMessage> FeedRig::messages() {
  std::vector<FeedMessage> all;
  while (auto m = store_side.try_recv()) all.push_back(std::move(*m));
  return all;
}

std::vector<Utterance> finals(const std::vector<FeedMessage>& messages) {
  std::vector<Utterance> rows;
  for (const auto& m : messages) {
    if (m.kind == FeedMessageKind::FinalUtterance) rows.push_back(std::get<Utterance>(m.payload));
  }
  return rows;
}

std::vector<Utterance> partial_rows(const std::vector<FeedMessage>& messages) {
  std::vector<Utterance> rows;
  for (const auto& m : messages) {
    if (m.kind == FeedMessageKind::PartialUtterance) rows.push_back(std::get<Utterance>(m.payload));
  }
  return rows;
}

}  // namespace velto_core::meeting::asr_feed::testing
