#pragma once
// For tests only: a scripted stream whose words come from the audio it is fed (a chunk with
// sound yields the next word, silence yields nothing), a shared model opening it, and a rig
// that runs one feed over events queued in advance.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_core/meeting/feed/feed.hpp"

namespace velto_core::meeting::asr_feed::testing {

struct ScriptedStreamLog {
  std::vector<std::size_t> feeds;
  std::vector<float> first_values;  // the first sample of each feed call
  int resets = 0;
  int finalizes = 0;
};

// A recogniser call that does not come back until the test lets it: the stream's feed call of
// the given index holds there. Its waits are bounded so a broken build cannot hang.
class StreamHang {
 public:
  void hold();
  void release();
  bool wait_until_held();
  // Set when the held stream is destroyed, that is when its feed has ended.
  void mark_gone();
  bool wait_until_gone();

 private:
  void raise(bool& flag);
  bool wait_until(const bool& flag, std::chrono::seconds limit);

  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
  bool gone_ = false;
};

struct ScriptedStreamOptions {
  std::string model_id = "streaming-test";
  std::vector<std::string> words = {"alpha", " beta", " gamma", " delta", " epsilon", " zeta", " eta", " theta"};
  std::string final_extra;            // finalize answers the text so far and this
  std::optional<std::string> final_text;  // or exactly this
  int fail_feed_at = -1;              // index of the feed call that fails
  int throw_feed_at = -1;             // index of the feed call that throws
  std::optional<std::uint32_t> epoch_override;  // partials claim this epoch
  std::chrono::milliseconds per_feed{0};        // the manual clock moves this much in each feed
  std::shared_ptr<velto_base::clock::ManualClock> clock;
  int hang_feed_at = -1;                        // index of the feed call that holds on `hang`
  std::shared_ptr<StreamHang> hang;
};

std::unique_ptr<velto_asr::StreamingAsrEngine> scripted_stream(ScriptedStreamOptions options, std::shared_ptr<ScriptedStreamLog> log);

struct ScriptedModel final : SharedStreamingModel {
  ScriptedStreamOptions options;
  std::shared_ptr<ScriptedStreamLog> log = std::make_shared<ScriptedStreamLog>();
  std::string id = "streaming-test";
  std::optional<velto_asr::AsrError> open_error;
  std::string_view model_id() const override { return id; }
  std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override;
};

TrackBlock sound_block(std::uint64_t start, std::size_t n, float value = 0.3f, std::uint64_t at_ms = 0);
inline TrackBlock silent_block(std::uint64_t start, std::size_t n, std::uint64_t at_ms = 0) { return sound_block(start, n, 0.0f, at_ms); }

struct FeedRig {
  FeedRig();
  std::shared_ptr<velto_base::clock::ManualClock> clock = std::make_shared<velto_base::clock::ManualClock>();
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  AsrFeedSettings settings;
  std::shared_ptr<tracks::LocalTraceFile> trace;
  store::SeqCounter seq = std::make_shared<std::atomic<std::uint64_t>>(1);
  MeetingTrack track = MeetingTrack::Microphone;
  velto_base::thread::Sender<TrackFeedEvent> events;
  velto_base::thread::Receiver<TrackFeedEvent> feed_side;
  velto_base::thread::Sender<FeedMessage> out;
  velto_base::thread::Receiver<FeedMessage> store_side;

  void audio(TrackBlock block) { events.try_send(TrackFeedEvent::audio(std::move(block))); }
  void mark(std::uint64_t sample) { events.try_send(TrackFeedEvent::pause_mark({sample})); }
  void paused(std::uint64_t start, std::uint64_t end) { events.try_send(TrackFeedEvent::paused({start, end})); }
  void dropped(std::uint64_t start, std::uint64_t end) { events.try_send(TrackFeedEvent::dropped({start, end})); }

  AsrFeedStart start();
  // Ends the input and runs the feed over everything queued, on this thread.
  AsrFeedReport run();
  std::vector<FeedMessage> messages();
};

std::vector<Utterance> finals(const std::vector<FeedMessage>& messages);
std::vector<Utterance> partial_rows(const std::vector<FeedMessage>& messages);

}  // namespace velto_core::meeting::asr_feed::testing
