/*
 * Gives session tests a store that fails on request, workers and passes that follow a script, and
 * time that moves by hand. SessionFixture gathers these in a config, and start_admitted_session
 * runs the real session thread on it. The fake workers take their input until it ends, then
 * finish, throw or wait at a shared gate, which must be released before their threads can end.
 * ManualJoin moves the clock only when the other threads are blocked or a real-time limit has
 * passed, so budgets run out in manual time.
 */
#include "velto_core/meeting/session/session_test_support.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/thread_state.hpp"
#include "velto_core/meeting/store/database.hpp"

namespace velto_core::meeting::session::testing {

using store::MeetingStoreError;
using store::StoreResult;

// Pads the number to 23 digits after the prefix, which gives the 26 characters of a ULID: 7
// becomes 01J00000000000000000000007. Ids made this way sort in the order of their numbers.
std::string meeting_ulid(std::uint64_t n) { return fmt::format("01J{:023}", n); }

// The next `times` calls of the operation fail. A negative count does not run down, so the
// operation fails until the count is set again; zero ends the failures. A new call replaces what
// was left of the old count.
void FlakyStore::fail(const std::string& op, int times) {
  velto_base::sync::LockGuard lock(mu_);
  failing_[op] = times;
}

// Counts as fail does, but the calls get the "moved" error. When both are set for one operation,
// this one is used up first.
void FlakyStore::moved(const std::string& op, int times) {
  velto_base::sync::LockGuard lock(mu_);
  moving_[op] = times;
}

// Includes the calls that were made to fail. An operation that has not been called gives 0, and
// asking does not add an entry for it.
int FlakyStore::calls(const std::string& op) const {
  velto_base::sync::LockGuard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Decides the fate of one call: counts it, then looks for a "moved" error, then for a plain
// failure. With moved set to 1 and fail to 1, the first call gets the moved error, the second
// fails and the third goes through, because the first call returns before it touches the failure
// count.
std::optional<MeetingStoreError> FlakyStore::due(const std::string& op) {
  velto_base::sync::LockGuard lock(mu_);
  ++calls_[op];
  if (auto it = moving_.find(op); it != moving_.end() && it->second != 0) {
    // Only positive counts go down, so -1 stays nonzero and keeps applying.
    if (it->second > 0) --it->second;
    return MeetingStoreError::moved("m", {1});
  }
  auto it = failing_.find(op);
  if (it == failing_.end() || it->second == 0) return std::nullopt;
  if (it->second > 0) --it->second;
  return MeetingStoreError::operation(op + " failed on purpose");
}

// The whole body of a store method. An error that is due returns before the inner store is
// touched, so a failed write leaves nothing behind. The lock is held only inside due, not during
// the inner call. The string is the key that fail, moved and calls use; a test that spells it
// differently scripts nothing.
#define VELTO_FLAKY(op, call)                                     \
  if (auto e = due(op)) return std::unexpected(std::move(*e)); \
  return inner_->call;

StoreResult<void> FlakyStore::insert_meeting(const store::MeetingRecord& r) { VELTO_FLAKY("insert_meeting", insert_meeting(r)) }
StoreResult<store::MeetingRecord> FlakyStore::update_meeting(std::string_view id, const store::MeetingChange& c) {
  VELTO_FLAKY("update_meeting", update_meeting(id, c))
}
StoreResult<std::optional<store::MeetingRecord>> FlakyStore::get_meeting(std::string_view id) { VELTO_FLAKY("get_meeting", get_meeting(id)) }
StoreResult<store::MeetingListing> FlakyStore::list_meeting_records() { VELTO_FLAKY("list_meeting_records", list_meeting_records()) }
StoreResult<void> FlakyStore::put_utterances(const std::vector<Utterance>& u) { VELTO_FLAKY("put_utterances", put_utterances(u)) }
StoreResult<std::vector<Utterance>> FlakyStore::list_utterances(std::string_view id) { VELTO_FLAKY("list_utterances", list_utterances(id)) }
StoreResult<store::UtteranceBatch> FlakyStore::begin_utterance_batch(std::string_view id) {
  VELTO_FLAKY("begin_utterance_batch", begin_utterance_batch(id))
}
StoreResult<void> FlakyStore::put_utterance_batch(const store::UtteranceBatch& b, const std::vector<store::Revision>& r) {
  VELTO_FLAKY("put_utterance_batch", put_utterance_batch(b, r))
}
StoreResult<std::vector<store::Revision>> FlakyStore::list_revisions(std::string_view id) { VELTO_FLAKY("list_revisions", list_revisions(id)) }
StoreResult<void> FlakyStore::put_gap_rows(std::string_view id, const std::vector<std::pair<std::uint64_t, GapEvent>>& g) {
  VELTO_FLAKY("put_gap_rows", put_gap_rows(id, g))
}
StoreResult<std::vector<GapEvent>> FlakyStore::list_gap_rows(std::string_view id) { VELTO_FLAKY("list_gap_rows", list_gap_rows(id)) }
StoreResult<void> FlakyStore::put_speaker_row(const std::vector<SpeakerAssignment>& rows) { VELTO_FLAKY("put_speaker_row", put_speaker_row(rows)) }
StoreResult<std::vector<SpeakerAssignment>> FlakyStore::list_speaker_rows(std::string_view id) {
  VELTO_FLAKY("list_speaker_rows", list_speaker_rows(id))
}
StoreResult<void> FlakyStore::update_speaker_rows(std::string_view id, std::uint64_t local, std::optional<std::string> name) {
  VELTO_FLAKY("update_speaker_rows", update_speaker_rows(id, local, std::move(name)))
}
StoreResult<void> FlakyStore::put_action_items(const std::vector<store::ActionItem>& items) { VELTO_FLAKY("put_action_items", put_action_items(items)) }
StoreResult<store::ActionItem> FlakyStore::add_action_item_row(std::string_view id, std::string_view text) {
  VELTO_FLAKY("add_action_item_row", add_action_item_row(id, text))
}
StoreResult<std::vector<store::ActionItem>> FlakyStore::list_action_items(std::string_view id) { VELTO_FLAKY("list_action_items", list_action_items(id)) }
StoreResult<std::optional<store::ActionItem>> FlakyStore::update_action_item(std::string_view id, std::uint64_t seq, const store::ActionItemChange& c) {
  VELTO_FLAKY("update_action_item", update_action_item(id, seq, c))
}
StoreResult<void> FlakyStore::put_notes_record(const store::NotesRecord& n) { VELTO_FLAKY("put_notes_record", put_notes_record(n)) }
StoreResult<std::optional<store::NotesRecord>> FlakyStore::get_notes_record(std::string_view id) { VELTO_FLAKY("get_notes_record", get_notes_record(id)) }
StoreResult<void> FlakyStore::store_notes_and_items(std::string_view id, const std::optional<store::NotesRecord>& n,
                                                    const std::vector<store::ActionItem>& items) {
  VELTO_FLAKY("store_notes_and_items", store_notes_and_items(id, n, items))
}
StoreResult<void> FlakyStore::store_notes_outcome(std::string_view id, const std::optional<store::NotesRecord>& n) {
  VELTO_FLAKY("store_notes_outcome", store_notes_outcome(id, n))
}
StoreResult<void> FlakyStore::put_meeting_traces(std::string_view id, const store::MeetingTrace& t) { VELTO_FLAKY("put_meeting_traces", put_meeting_traces(id, t)) }
StoreResult<void> FlakyStore::put_notes_report(std::string_view id, const store::MeetingNotesReport& r) { VELTO_FLAKY("put_notes_report", put_notes_report(id, r)) }
StoreResult<std::optional<store::MeetingTraces>> FlakyStore::get_meeting_traces(std::string_view id) {
  VELTO_FLAKY("get_meeting_traces", get_meeting_traces(id))
}
StoreResult<std::uint64_t> FlakyStore::settle_notes_states() { VELTO_FLAKY("settle_notes_states", settle_notes_states()) }
StoreResult<std::uint64_t> FlakyStore::scan_meeting_folders() { VELTO_FLAKY("scan_meeting_folders", scan_meeting_folders()) }
StoreResult<std::vector<std::string>> FlakyStore::unknown_recordings() { VELTO_FLAKY("unknown_recordings", unknown_recordings()) }
StoreResult<store::AudioRetentionCounts> FlakyStore::apply_audio_retention(std::uint64_t now) { VELTO_FLAKY("apply_audio_retention", apply_audio_retention(now)) }
StoreResult<void> FlakyStore::delete_meeting(std::string_view id) { VELTO_FLAKY("delete_meeting", delete_meeting(id)) }

#undef VELTO_FLAKY

namespace {

// The threads inside a manual pause: each waits for the others, so none counts them as busy.
velto_base::sync::Mutex pausing_mu;
std::set<pid_t> pausing VELTO_GUARDED_BY(pausing_mu);

// Whether every other thread of the process is blocked or asleep: the kernel's run state of
// each, where running, runnable and in disk I/O all mean it still has work in hand.
bool others_blocked() {
  const pid_t self = ::gettid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    pid_t tid = 0;
    const auto name = entry.path().filename().string();
    // Entries that are not thread numbers are passed over, and so is the calling thread, which is
    // running by the very act of asking.
    if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc{} || tid == self) continue;
    {
      // Held just for the lookup, so other threads can enter or leave their pauses while the
      // states are read.
      velto_base::sync::LockGuard lock(pausing_mu);
      if (pausing.contains(tid)) continue;
    }
    const char state = velto_base::testing::thread_state(tid);
    if (state == 'R' || state == 'D') return false;
  }
  return true;
}

// Waits until the real workers have done all they can at the manual time now. Bounded, so a
// thread that never blocks slows the test instead of hanging it.
void wait_for_blocked_workers() {
  // Measured in real time, since the manual clock stands still during this wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!others_blocked() && std::chrono::steady_clock::now() < end) {
    // Sleeping between looks leaves the processor to the workers being waited for.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// Lists the current thread as pausing for as long as the object lives. It must end on the thread
// that made it, because both ends use the caller's thread id. One per thread at a time: the set
// holds an id once, so the first to end removes it. Copies are ruled out for the same reason.
struct Pausing {
  Pausing() {
    velto_base::sync::LockGuard lock(pausing_mu);
    pausing.insert(::gettid());
  }
  ~Pausing() {
    velto_base::sync::LockGuard lock(pausing_mu);
    pausing.erase(::gettid());
  }
  Pausing(const Pausing&) = delete;
  Pausing& operator=(const Pausing&) = delete;
};

}  // namespace

// The clock handed out points into this object, through both the clock's address and the captured
// this, so the ManualJoin must outlive each session and config that holds it. A pause takes no set
// real time: it lets the workers settle, moves the manual clock by the asked amount and lets them
// settle again.
JoinClock ManualJoin::join() {
  return JoinClock{&clock, [this](std::chrono::nanoseconds d) {
                     // The manual time moves only once the real workers are blocked, so a
                     // loaded machine cannot run a deadline out before they have had their turn.
                     const Pausing pausing_now;
                     wait_for_blocked_workers();
                     clock.advance(d);
                     const auto n = ++pauses;
                     // Called with the pause's number after the time has moved, so a test can act
                     // at a chosen point of a wait, such as by opening the gate.
                     if (on_pause) on_pause(n);
                     // Gives the workers their turn at the new time, and after whatever on_pause
                     // did, before the waiting code looks again.
                     wait_for_blocked_workers();
                   }};
}

namespace {

// The common ending of the fake workers. Throw lets an exception leave the thread's body, Hang and
// ReportLate block until the gate is released, and anything else returns at once. Only the fan
// treats ReportLate differently from Hang, by what it does after this returns.
void end_as(Behaviour b, const std::shared_ptr<Gate>& gate) {
  if (b == Behaviour::Throw) throw std::runtime_error("the fake worker failed");
  if (b == Behaviour::Hang || b == Behaviour::ReportLate) gate->wait();
}

// Takes and discards items until recv comes back empty. Until then the worker stays blocked here,
// so it reaches its scripted ending only after its input has ended.
template <class T>
void drain(vthread::Receiver<T>& rx) {
  while (rx.recv()) {
  }
}

}  // namespace

FakeWorkers::FakeWorkers() = default;
// Lets workers still waiting at the gate run to their end. Each thread holds the gate by shared
// pointer, so it stays valid for them after this object is gone.
FakeWorkers::~FakeWorkers() { gate->release(); }

std::expected<LoadedEngine, std::string> FakeWorkers::load_engine() {
  if (engine_error) return std::unexpected(*engine_error);
  return LoadedEngine{"tiny-streaming", trace::ModelPlacement{.model_id = "tiny-streaming", .backend = "cpu"}};
}

// The one worker here that is real: unless told to fail, it starts the actual spool writer, so
// tests get real track files.
std::expected<tracks::SpoolWriter, std::string> FakeWorkers::spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) {
  if (tracks[track_index(track)].spool_fails) return std::unexpected(std::string("the disk is full"));
  auto writer = tracks::spawn_spool_writer(std::move(spool), track);
  if (!writer) return std::unexpected(tracks::spool_error_fmt(writer.error()));
  return std::move(*writer);
}

// Sends the scripted utterances first, whatever audio arrives, then discards the events until the
// fan lets go of the feed, and ends as scripted. The start record sits behind a shared pointer
// because the lambda is not mutable: it could not change a record captured by value.
std::expected<FeedWorker, std::string> FakeWorkers::spawn_feed(FeedStart start) {
  ++feeds_started;
  const auto& t = tracks[track_index(start.track)];
  auto shared = std::make_shared<FeedStart>(std::move(start));
  return FeedWorker::spawn(fmt::format("velto-meeting-asr-{}", track_label(shared->track)),
                           [shared, behaviour = t.feed, utterances = t.utterances, report = t.feed_report, gate = gate](vthread::WorkerControl&) {
                             for (const auto& u : utterances) {
                               (void)shared->out.send(FeedMessage{FeedMessageKind::FinalUtterance, u});
                             }
                             // A hanging feed gives up its output before it drains, whereas the
                             // other behaviours keep theirs until their input has ended. The
                             // session can thus see the output end while the thread is still
                             // alive.
                             if (behaviour == Behaviour::Hang) shared->out.release();
                             drain(shared->events);
                             shared->out.release();
                             end_as(behaviour, gate);
                             auto r = report;
                             // Filled in here, so a test need not set the track in the report it
                             // scripts.
                             r.track = shared->track;
                             return r;
                           });
}

// Discards the blocks and sends no pause marks. The marks' sender is released before the scripted
// ending, so a boundary watch that hangs does not keep that channel open.
std::expected<vthread::Thread, std::string> FakeWorkers::spawn_boundary(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                                        vthread::Sender<tracks::PauseMark> marks) {
  auto rx = std::make_shared<vthread::Receiver<TrackBlock>>(std::move(blocks));
  auto tx = std::make_shared<vthread::Sender<tracks::PauseMark>>(std::move(marks));
  return vthread::spawn(fmt::format("velto-meeting-boundary-{}", track_label(track)),
                        [rx, tx, behaviour = tracks[track_index(track)].boundary, gate = gate] {
                          drain(*rx);
                          tx->release();
                          end_as(behaviour, gate);
                        });
}

// Discards the audio and sends no spans; its result is the scripted report alone. Unlike the
// feed's, that report goes out as the test wrote it, track included.
std::expected<SpeakerWorker, std::string> FakeWorkers::spawn_speaker(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                                     vthread::Sender<LaneSpan> spans, std::shared_ptr<tracks::LocalTraceFile>) {
  auto rx = std::make_shared<vthread::Receiver<TrackBlock>>(std::move(blocks));
  auto tx = std::make_shared<vthread::Sender<LaneSpan>>(std::move(spans));
  const auto& t = tracks[track_index(track)];
  return SpeakerWorker::spawn(fmt::format("velto-speaker-{}", track_label(track)),
                              [rx, tx, behaviour = t.speaker, report = t.speaker_report, gate = gate](vthread::WorkerControl&) {
                                drain(*rx);
                                tx->release();
                                end_as(behaviour, gate);
                                return report;
                              });
}

// Plays the part of capture and fan together. A scripted open failure returns before a thread
// exists. Otherwise the thread hands out its blocks, waits for a stop request, lets go of its
// consumers and the feed, and only then reports and ends.
std::expected<vthread::Thread, std::string> FakeWorkers::open_track(TrackStart start) {
  const auto& t = tracks[track_index(start.track)];
  if (t.open_fails) return std::unexpected(std::string("no such device"));
  auto shared = std::make_shared<TrackStart>(std::move(start));
  return vthread::spawn(fmt::format("velto-meeting-track-{}", track_label(shared->track)),
                        [shared, behaviour = t.fan, lost = t.fan_lost, gate = gate, blocks = t.blocks] {
                          // Every block reaches every consumer: a test's audio is never dropped.
                          for (const auto& b : blocks) {
                            for (auto& c : shared->consumers) {
                              // A consumer may have no sender, and is then passed over.
                              if (c.sender) (void)c.sender->send(b);
                            }
                            if (shared->feed) (void)shared->feed->send(tracks::TrackFeedEvent::audio(b));
                          }
                          (void)shared->stop_requests.recv();
                          // The consumers' inputs end with the fan's hold on them.
                          shared->consumers.clear();
                          // The feed's drain returns only once this sender is gone. Letting go
                          // before the scripted ending means that a fan that hangs does not hold
                          // the other workers up as well.
                          shared->feed.reset();
                          tracks::FanOutReport report;
                          report.track = shared->track;
                          report.track_lost = lost;
                          // Finish reports before the thread ends. Hang and Throw send no report
                          // at all, so the session has to do without one.
                          if (behaviour == Behaviour::Finish) (void)shared->report.try_send(report);
                          end_as(behaviour, gate);
                          // Reached once the gate is open, when the session may have stopped
                          // listening; the result of the send is therefore ignored.
                          if (behaviour == Behaviour::ReportLate) (void)shared->report.try_send(report);
                        });
}

// Keeps a copy of the input for the test to inspect and claims one repair per span, so three spans
// give 3.
std::uint64_t RecordingPasses::repairs(const RepairInput& input) {
  ran.push_back("repairs");
  repair_input = input;
  return input.spans.size();
}

// Adds an entry for each call, so a meeting with two reports to refine shows the name twice in
// ran.
std::uint64_t RecordingPasses::refine(MeetingEventHub&, const std::string&, const SpeakerLaneReport&, const std::vector<Utterance>&,
                                      tracks::LocalTraceFile*) {
  ran.push_back("refine");
  return refine_speakers;
}

std::uint64_t RecordingPasses::voices(MeetingEventHub&, const std::string&, const std::array<std::vector<SampleRange>, 2>&) {
  ran.push_back("voices");
  return 0;
}

// Destroying a std::thread that is still joinable ends the program, and the thread also writes its
// report into this object. A test that leaves early is therefore stopped and joined here.
RunningSession::~RunningSession() {
  if (thread.joinable()) (void)stop();
}

// May be called again: the second call finds nothing to join and returns the same report. The send
// may find a session that has already ended by itself, so its result is ignored. The report is
// read only after the join, when the thread can no longer be writing it.
std::optional<MeetingSessionReport> RunningSession::stop() {
  (void)control.send(SessionControl::Stop);
  if (thread.joinable()) thread.join();
  return report;
}

// Does what admission would have done before the session thread starts: takes the engine claim and
// counts one active session. The config must carry a claim, since it is written through directly.
std::unique_ptr<RunningSession> start_admitted_session(MeetingSessionConfig c, SessionRegistry& registry, std::shared_ptr<MeetingEventHub> hub) {
  c.engine.meeting_claim->store(true);
  registry.active_meeting_sessions = 1;
  auto run = std::make_unique<RunningSession>();
  run->hub = std::move(hub);
  auto [tx, rx] = vthread::make_channel<SessionControl>();
  run->control = std::move(tx);
  // The thread keeps the raw address of the RunningSession. Moving the returned unique_ptr does
  // not change that address, but the object must live until the thread is joined. The report and
  // control channel live there too, so they are in place before the thread starts.
  run->thread = std::thread([r = run.get(), rx = std::move(rx), c = std::move(c)]() mutable {
    r->report = run_session_thread(std::move(rx), std::move(c), r->hub);
  });
  return run;
}

SessionFixture::SessionFixture() {
  auto db = store::open_meeting_database(dir_.path() / "meetings");
  if (!db) ADD_FAILURE() << db.error().text();
  // A real database in the fixture's own directory lies behind the wrapper, so operations without
  // a scripted fault behave as real storage does.
  store_ = std::make_shared<FlakyStore>(*db);
}

// Other owners, such as a config inside a running session, may keep the workers alive after the
// fixture, which would put off the release in their own destructor. The gate is opened here
// without waiting for them.
SessionFixture::~SessionFixture() { workers_->gate->release(); }

// Each config shares the fixture's store, clock, workers, passes and registry, so a test can
// script or inspect them after handing the config over. No phase meter is set.
MeetingSessionConfig SessionFixture::config() {
  MeetingSessionConfig c;
  c.meeting_id = id_;
  c.store = store_;
  c.clock = clock_;
  c.join_clock = join_->join();
  c.workers = workers_;
  c.passes = passes_;
  c.registry = registry_;
  // Far below the default of 250 ms, because this wait may take real time on each turn of the
  // loop.
  c.supervision.loop_wait = std::chrono::milliseconds(2);
  // A fixed wall time: the start and end stamps come out equal, and elapsed time shows only on the
  // session clock.
  c.wall_unix_ms = [] { return std::uint64_t{1'766'000'000'000}; };
  return c;
}

// Reads through the flaky store, so it counts as a get_meeting call and can use up a failure
// scripted for it. A store error and a missing row both mark the test as failed and give an empty
// record, so the caller can go on.
store::MeetingRecord SessionFixture::row() {
  auto r = store_->get_meeting(id_);
  if (!r || !*r) {
    ADD_FAILURE() << "no meeting row";
    return {};
  }
  return **r;
}

// Builds an utterance of the default test meeting from a sample range. Host times follow at 16
// samples per millisecond: 16000 to 48000 becomes 1000 to 3000 ms. The division rounds down, so
// sample 100 lands on 6 ms.
Utterance utterance_on(MeetingTrack track, std::uint64_t seq, std::string text, std::uint64_t start_sample, std::uint64_t end_sample) {
  Utterance u;
  u.id = store::UtteranceId{meeting_ulid(), seq};
  u.track = track;
  u.attribution = store::Attribution::provisional(track);
  u.text = text;
  // The text is copied to the first field and moved into this one; the other way round, the first
  // would get a moved-from string.
  u.raw_text = std::move(text);
  u.samples = store::Range{start_sample, end_sample};
  u.host_ms = store::Range{start_sample / 16, end_sample / 16};
  // Worked out from the samples, so it has to come after they are set.
  u.slots = store::slots_of(u.samples);
  return u;
}

}  // namespace velto_core::meeting::session::testing
