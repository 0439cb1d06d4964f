// The session start: the meeting's row, folder, spool and local traces, its recogniser and
// speaker lane, then the store writer, every per-track worker and both tracks.
#include <stdexcept>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/session.hpp"
#include "velto_core/meeting/session/store_writer.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;

namespace {

// Sizes for the block, mark and span channels made below. The first three each size a separate
// channel per track, while kLaneSpans sizes the one channel that both tracks' speaker workers
// share.
constexpr std::size_t kBoundaryBlocks = 1024;
constexpr std::size_t kPauseMarks = 1024;
constexpr std::size_t kSpeakerBlocks = 4096;
constexpr std::size_t kLaneSpans = 4096;

// Failing the start means leaving a preset ending behind and returning false, so callers can
// return this call directly. Nothing already created is undone here. When the stop sequence runs,
// commit_and_seal turns end_preset into the sealed state and finish makes it the last outcome.
bool fail_start(MeetingSession& s, std::string_view message, std::initializer_list<vlog::Field> fields, InterruptReason::Kind reason) {
  vlog::error(kMeetingTarget, message, fields);
  const MeetingOutcome outcome{MeetingOutcome::Interrupted{InterruptReason::of(reason)}};
  s.end_preset = outcome;
  return false;
}

store::MeetingRecord meeting_row(const MeetingSession& s) {
  store::MeetingRecord row;
  row.id = s.config.meeting_id;
  row.started_at_unix_ms = s.config.wall_unix_ms ? s.config.wall_unix_ms() : 0;
  row.state = store::MeetingState::recording();
  row.context.text = s.config.description;
  // An empty description is stored as rev 0 and a given one as rev 1, so "Budget talk" starts at 1
  // and no text at all starts at 0.
  row.context.rev = s.config.description.empty() ? 0 : 1;
  row.title = s.config.title;
  row.invite = s.config.invite;
  row.filing.project = s.config.project;
  return row;
}

// Spawns the thread first and fills s.writer only once it exists, so after a throw s.writer has
// gained no channel ends from here. collect_store_writer relies on that: with neither a thread nor
// a report receiver it treats the store as drained. spans is empty when the meeting has no speaker
// lane.
void start_store_writer(MeetingSession& s, vthread::Receiver<FeedMessage> input, std::optional<vthread::Receiver<LaneSpan>> spans) {
  auto [flush_tx, flush_rx] = vthread::make_channel<FlushRequest>();
  auto [report_tx, report_rx] = vthread::make_channel<StoreWriterReport>();
  StoreWriterStart start{
      .input = std::move(input),
      .flushes = std::move(flush_rx),
      .report = std::move(report_tx),
      .notices = s.notice_sender,
      .notices_dropped = s.notices_dropped,
      .spans = std::move(spans),
      .context = passes::SpeakerWriteContext{s.config.meeting_id, s.config.store, {}, s.config.workers->saved_voices(),
                                             s.config.workers->speaker_tuning(), s.config.workers->embedding_space()},
      .hub = s.hub,
      .flush_interval = s.config.supervision.store_flush,
      .clock = s.config.join_clock.clock,
      .user_display_name = s.config.user_display_name,
  };
  auto thread = spawn_store_writer(std::move(start));
  if (!thread) throw std::runtime_error("the meeting store writer could not be spawned: " + thread.error());
  s.writer->flushes = std::move(flush_tx);
  s.writer->report = std::move(report_rx);
  s.writer->thread = std::move(*thread);
}

}  // namespace

// Only a failed row, spool or engine load makes this return false. Once the store writer runs, a
// worker or track that will not start is logged and the meeting goes on without it, so true does
// not promise that either track is open.
bool run_meeting_session(MeetingSession& s) {
  auto& workers = *s.config.workers;
  // Taken before anything else because both trace files and both tracks are given this value as
  // their session start, and the stop subtracts it to get the active time.
  s.recording_start_ms = s.now_ms();

  if (auto put = s.config.store->insert_meeting(meeting_row(s)); !put) {
    return fail_start(s, "the meeting row could not be created", {{"error", put.error().text()}}, InterruptReason::Kind::StorageFailed);
  }
  auto spool = tracks::create_meeting_spool(s.config.store->store_path(), s.config.meeting_id);
  if (!spool) {
    return fail_start(s, "the meeting spool could not be created", {{"error", tracks::spool_error_fmt(spool.error())}},
                      InterruptReason::Kind::StorageFailed);
  }
  s.spool = *spool;
  s.asr_trace = tracks::open_meeting_trace_file(s.spool->folder(), "asr-trace.jsonl", s.config.clock, s.recording_start_ms);
  s.speaker_trace = tracks::open_meeting_trace_file(s.spool->folder(), "speaker-trace.jsonl", s.config.clock, s.recording_start_ms);

  const auto load_start = s.config.join_clock.now();
  auto engine = workers.load_engine();
  if (!engine) {
    return fail_start(s, "the meeting model would not load", {{"detail", engine.error()}}, InterruptReason::Kind::AsrUnavailable);
  }
  const auto load_ms = velto_base::clock::elapsed_ms(load_start, s.config.join_clock.now());
  // From here the stop may run repairs and report engine statistics; with the flag unset it skips
  // both.
  s.engine_loaded = true;
  s.report.engine_id = engine->model_id;
  s.report.asr = engine->placement;
  // The load time the engine reports wins; the time measured around load_engine only fills in a 0.
  if (s.report.asr->load_ms == 0) s.report.asr->load_ms = load_ms;
  vlog::info(kMeetingTarget, "the meeting ASR session loaded",
             {{"engine_id", engine->model_id}, {"backend", engine->placement.backend}, {"load_ms", load_ms}});
  if (s.config.phase_meter) {
    if (auto rss = s.config.phase_meter->resident_mb()) {
      s.report.resource_marks.push_back(trace::ResourceMark{"engine_loaded", session_active_ms(s, s.now_ms()), *rss});
    }
  }

  // There are three answers here: an empty optional leaves the meeting without a lane and logs
  // nothing, a good value turns the lane on, and an error is recorded as an outcome while the
  // meeting carries on.
  if (auto lane = workers.prepare_speaker_lane()) {
    if (*lane) {
      s.has_speaker_lane = true;
    } else {
      vlog::warn(kMeetingTarget, "the meeting's speaker lane is unavailable; every utterance stays provisional", {{"reason", lane->error()}});
      s.speaker_unavailable = lane->error();
      add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::SpeakerUnavailable{lane->error()}});
    }
  }

  // The store channel closes once both tracks' feeds have let go of their senders.
  auto [store_tx, store_rx] = vthread::make_channel<FeedMessage>(kStoreChannelMessages);
  std::array<std::optional<vthread::Sender<FeedMessage>>, 2> store_senders{store_tx, store_tx};
  store_tx.release();
  // The span channel has to exist before the writer starts, since the writer takes its receiving
  // end. Without a lane both ends stay empty and the writer gets no spans input.
  std::optional<vthread::Sender<LaneSpan>> lane_tx;
  std::optional<vthread::Receiver<LaneSpan>> lane_rx;
  if (s.has_speaker_lane) {
    auto [tx, rx] = vthread::make_channel<LaneSpan>(kLaneSpans);
    lane_tx = std::move(tx);
    lane_rx = std::move(rx);
  }
  start_store_writer(s, std::move(store_rx), std::move(lane_rx));

  std::array<std::optional<vthread::Receiver<tracks::PauseMark>>, 2> pause_marks;
  // Each worker's sender or tap is collected in slot.consumers, and the tracks are opened only in
  // the last loop, so the list is complete before open_track takes it.
  for (std::size_t i = 0; i < kTrackCount; ++i) {
    auto& slot = s.slots[i];
    const auto label = track_label(slot.track);
    {
      if (auto writer = workers.spawn_spool(s.spool, slot.track)) {
        slot.spool = std::move(writer->handle);
        slot.consumers.push_back(tracks::FanConsumer{std::nullopt, true, "spool", 0, true, std::move(writer->tap)});
      } else {
        vlog::error(kMeetingTarget, "the spool writer would not start", {{"track", label}, {"error", writer.error()}});
        add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::SpoolFailed{0}});
      }
    }
    {
      auto [tx, rx] = vthread::make_channel<tracks::TrackFeedEvent>(s.config.feed_queue);
      FeedStart start{slot.track, std::move(rx), std::move(*store_senders[i]), s.asr_trace};
      store_senders[i].reset();
      if (auto feed = workers.spawn_feed(std::move(start))) {
        slot.feed = std::move(*feed);
        // The session keeps the sending end only if the feed runs. Otherwise the track is opened
        // with no feed sender and with a default recognition token, on which a stop can never be
        // requested.
        slot.feed_sender = std::move(tx);
      } else {
        vlog::error(kMeetingTarget, "the ASR feed would not start", {{"track", label}, {"error", feed.error()}});
      }
    }
    {
      auto [tx, rx] = vthread::make_channel<TrackBlock>(kBoundaryBlocks);
      auto [mark_tx, mark_rx] = vthread::make_channel<tracks::PauseMark>(kPauseMarks);
      if (auto watch = workers.spawn_boundary(slot.track, std::move(rx), std::move(mark_tx))) {
        slot.boundary = std::move(*watch);
        slot.consumers.push_back(tracks::FanConsumer{std::move(tx), false, "boundary", 0, false});
        pause_marks[i] = std::move(mark_rx);
      } else {
        vlog::error(kMeetingTarget, "the boundary watch would not start", {{"track", label}, {"error", watch.error()}});
      }
    }
  }
  if (lane_tx) {
    std::size_t started = 0;
    for (auto& slot : s.slots) {
      auto [tx, rx] = vthread::make_channel<TrackBlock>(kSpeakerBlocks);
      if (auto worker = workers.spawn_speaker(slot.track, std::move(rx), *lane_tx, s.speaker_trace)) {
        slot.consumers.push_back(tracks::FanConsumer{std::move(tx), false, "speaker", 0, false});
        s.speaker_workers.emplace_back(slot.track, std::move(*worker));
        ++started;
      } else {
        vlog::error(kMeetingTarget, "the speaker worker would not start", {{"track", track_label(slot.track)}, {"error", worker.error()}});
      }
    }
    lane_tx.reset();
    vlog::info(kMeetingTarget, "the speaker lane started", {{"workers", started}, {"saved_people", workers.saved_voices().size()}});
  }

  for (std::size_t i = 0; i < kTrackCount; ++i) {
    auto& slot = s.slots[i];
    auto [stop_tx, stop_rx] = vthread::make_channel<std::monostate>();
    auto [report_tx, report_rx] = vthread::make_channel<tracks::FanOutReport>();
    slot.stop_requests = std::move(stop_tx);
    slot.fan_reports = std::move(report_rx);
    // The track is given two separate stops: stop belongs to the whole session, while recognition
    // is the feed's own token, which collect_feeds trips to cut off that feed alone.
    TrackStart start{
        .track = slot.track,
        .consumers = std::move(slot.consumers),
        .feed = std::move(slot.feed_sender),
        .pause_marks = std::move(pause_marks[i]),
        .stop_requests = std::move(stop_rx),
        .report = std::move(report_tx),
        .notices = s.fan_notice_sender,
        .stop = s.stop.get_token(),
        .recognition = slot.feed ? slot.feed->stop_token() : std::stop_token{},
        .flags = s.flags,
        .clock = s.config.clock,
        .session_start_ms = s.recording_start_ms,
        .stats = slot.stats,
    };
    slot.consumers.clear();
    slot.feed_sender.reset();
    auto fan = workers.open_track(std::move(start));
    if (!fan) {
      vlog::error(kMeetingTarget, "the meeting track would not open", {{"track", track_label(slot.track)}, {"error", fan.error()}});
      // No report will come from a track that did not open, so marking it recorded spares
      // collect_fans a fan_join wait.
      slot.report_recorded = true;
      slot.lost = true;
      add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::TrackLost{slot.track, session_active_ms(s, s.now_ms())}});
      continue;
    }
    slot.fan = std::move(*fan);
  }
  return true;
}

}  // namespace velto_core::meeting::session
