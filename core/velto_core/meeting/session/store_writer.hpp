#pragma once
// The meeting's store writer ("velto-meeting-store"): every final utterance reaches the
// meeting store through it, in batches of at most 64 rows or once per flush interval; it
// publishes the live transcript, hands gaps and repair spans to the session, applies the
// speaker lane's spans and answers the stop's flush request.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/session/events.hpp"
#include "velto_core/meeting/session/notices.hpp"
#include "velto_core/meeting/passes/speaker_writes.hpp"
#include "velto_core/meeting/session/types.hpp"

namespace velto_core::meeting::session {

inline constexpr std::size_t kStoreBatchRows = 64;
inline constexpr std::size_t kStoreChannelMessages = 256;
inline constexpr std::chrono::milliseconds kStoreWaitCap{50};

struct StoreWriterReport {
  std::string transcript;  // every final utterance received, as plain text
  std::uint64_t count = 0;
  bool batch_failed = false;
};

struct FlushRequest {
  velto_base::thread::Sender<std::monostate> reply;
};

struct StoreWriterStart {
  velto_base::thread::Receiver<FeedMessage> input;
  velto_base::thread::Receiver<FlushRequest> flushes;
  velto_base::thread::Sender<StoreWriterReport> report;
  velto_base::thread::Sender<SessionNotice> notices;
  std::shared_ptr<std::atomic<std::uint64_t>> notices_dropped;
  std::optional<velto_base::thread::Receiver<LaneSpan>> spans;
  passes::SpeakerWriteContext context;
  std::shared_ptr<MeetingEventHub> hub;
  std::chrono::milliseconds flush_interval{1000};
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  std::string user_display_name = "Me";
};

// The writer's running state.
struct StoreWriterState {
  std::vector<Utterance> pending;
  std::vector<Utterance> handed;
  bool store_failed = false;
  bool first_spans_delivered = false;
  // A salvage notice that found the channel full; offered again until it goes.
  std::optional<SessionNotice> salvage_unsent;
};

// One line per utterance: the speaker's name ("Them" for system audio), ": ", the text.
std::string transcript_plain_text(const std::vector<Utterance>& utterances, std::string_view user_display_name);
// The live lane's span as the speaker span writer takes it.
passes::SpeakerSpanInput speaker_span_input(const LaneSpan& span);
// The writer's changes published on the meeting's event hub.
passes::MeetingEvents hub_events(MeetingEventHub& hub);

// Hands the pending rows to the store; the first failure sends the transcript so far.
void write_utterance_batch(StoreWriterState& state, const StoreWriterStart& start);
// Applies the queued speaker spans after flushing the pending rows.
void store_writer_step(StoreWriterState& state, StoreWriterStart& start);

// Runs until its input closes, or, once `stop` is asked (every producer has ended or been given
// up), until its input holds nothing more.
StoreWriterReport run_meeting_store_writer(StoreWriterStart start, std::stop_token stop = {});
using StoreWriterWorker = velto_base::thread::Worker<>;
[[nodiscard]] std::expected<StoreWriterWorker, std::string> spawn_store_writer(StoreWriterStart start);

}  // namespace velto_core::meeting::session

namespace velto_core::meeting::session {

// The session's ends of its store writer.
struct StoreWriterLink {
  std::optional<velto_base::thread::Sender<FlushRequest>> flushes;
  std::optional<velto_base::thread::Receiver<StoreWriterReport>> report;
  std::optional<StoreWriterWorker> thread;
};

}  // namespace velto_core::meeting::session
