/*
 * Runs meeting sessions in a fake app, with scripted workers in place of speech models and audio
 * devices. LiveRig sets up the meeting state, the windows and a session source whose
 * configurations all point to one shared ScriptedWorkers. Each start stamps its meeting id on the
 * script, and the microphone feed then sends it. A track waits for its stop request, lets go of
 * its consumers and its feed, and reports. The destructor stops a running meeting and waits for
 * its threads before the app goes.
 */
#include "velto_app_lib/meeting/live/live_test_support.hpp"

#include <fmt/format.h>

#include <chrono>

#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/meeting_host.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/meeting/tracks/spool.hpp"
#include "velto_core/meeting/tracks/spool_error.hpp"

namespace velto_app_lib::meeting::live::testing {

namespace mstore = velto_core::meeting::store;
namespace tracks = velto_core::meeting::tracks;
using velto_core::meeting::TrackBlock;

// Nothing is loaded; the session gets a fixed description of an engine.
std::expected<msession::LoadedEngine, std::string> ScriptedWorkers::load_engine() {
  return msession::LoadedEngine{"tiny-streaming", velto_core::trace::ModelPlacement{.model_id = "tiny-streaming", .backend = "cpu"}};
}

// The spool writer is the real one, so these tests do exercise the spool; only its error is turned
// into text.
std::expected<tracks::SpoolWriter, std::string> ScriptedWorkers::spawn_spool(std::shared_ptr<tracks::Spool> spool, msession::MeetingTrack track) {
  auto writer = tracks::spawn_spool_writer(std::move(spool), track);
  if (!writer) return std::unexpected(tracks::spool_error_fmt(writer.error()));
  return std::move(*writer);
}

std::expected<msession::FeedWorker, std::string> ScriptedWorkers::spawn_feed(msession::FeedStart start) {
  // Held through a shared pointer, the start lets the thread's lambda be copied even if FeedStart
  // itself can't be.
  auto shared = std::make_shared<msession::FeedStart>(std::move(start));
  std::vector<msession::Utterance> script;
  // The loopback feed keeps an empty script. The microphone's is copied, so later edits to the
  // member don't reach a feed already running.
  if (shared->track == msession::MeetingTrack::Microphone) script = microphone;
  return msession::FeedWorker::spawn("velto-test-feed", [shared, script](msession::vthread::WorkerControl&) {
    for (const auto& u : script) (void)shared->out.send(msession::FeedMessage{msession::FeedMessageKind::FinalUtterance, u});
    // Discards the events until the channel ends, which keeps the feed alive after its script has
    // been sent.
    while (shared->events.recv()) {
    }
    // The sender is released by hand, because the lambda still holds the start and would otherwise
    // keep the channel open.
    shared->out.release();
    msession::AsrFeedReport report;
    report.track = shared->track;
    return report;
  });
}

std::expected<msession::vthread::Thread, std::string> ScriptedWorkers::spawn_boundary(msession::MeetingTrack,
                                                                                      msession::vthread::Receiver<TrackBlock> blocks,
                                                                                      msession::vthread::Sender<tracks::PauseMark> marks) {
  auto rx = std::make_shared<msession::vthread::Receiver<TrackBlock>>(std::move(blocks));
  auto tx = std::make_shared<msession::vthread::Sender<tracks::PauseMark>>(std::move(marks));
  return msession::vthread::spawn("velto-test-boundary", [rx, tx] {
    // The blocks are read and dropped, so no pause mark is ever sent.
    while (rx->recv()) {
    }
    tx->release();
  });
}

std::expected<msession::vthread::Thread, std::string> ScriptedWorkers::open_track(msession::TrackStart start) {
  auto shared = std::make_shared<msession::TrackStart>(std::move(start));
  return msession::vthread::spawn("velto-test-track", [shared] {
    (void)shared->stop_requests.recv();
    // The outputs are dropped before the report goes out, so whoever reads the report finds them
    // already released.
    shared->consumers.clear();
    shared->feed.reset();
    tracks::FanOutReport report;
    report.track = shared->track;
    (void)shared->report.try_send(report);
  });
}

LiveRig::LiveRig() {
  // The state must be in place first: setting the host and use_source below both dereference it.
  fake.app->states().meetings = std::make_shared<meeting::MeetingState>();
  fake.app->states().meeting_shortcut = std::make_shared<meeting::MeetingShortcutBinding>();
  fake.create_windows();
  fake.start_services();
  // The tray, the overlay and the notices follow the meeting as in the program; the program's
  // services for the work after it are not handed in.
  meeting::set_meeting_host(*fake.app->states().meetings, nullptr, startup::program_meeting_phases(app()));
  use_source();
}

LiveRig::~LiveRig() {
  if (!fake.app) return;  // the test let the app go itself
  // A meeting still recording is stopped and given the time to end before the app goes.
  (void)meeting::stop_live_meeting(app());
  // This copy keeps the meeting state alive through the waits below.
  auto meetings = fake.app->states().meetings;
  if (!meetings) return;
  end_live_meeting_threads(*meetings);
  // A session forgotten at a refused start runs on alone and nobody holds its thread: only its
  // give-back of the session slot says it is past using the app.
  (void)velto_base::testing::eventually([&] { return !meetings->registry || meetings->registry->active_meeting_sessions.load() == 0; });
}

// Each call replaces the whole source, so a call without arguments undoes an earlier refusal.
void LiveRig::use_source(std::optional<std::string> model_error, std::optional<std::string> config_error, bool dictating) {
  meeting::MeetingSessionSource source;
  source.speech_model = [model_error]() -> std::expected<std::filesystem::path, std::string> {
    if (model_error) return std::unexpected(*model_error);
    return std::filesystem::path("/models/streaming");
  };
  source.configure = [workers = workers, config_error, dictating](shell::App& app, meeting::MeetingSessionInputs in)
      -> std::expected<msession::MeetingSessionConfig, std::string> {
    // Refuses before the shared workers are touched, so their id and script stay as they were.
    if (config_error) return std::unexpected(*config_error);
    workers->meeting_id = in.meeting_id;
    // A test writes its script before the meeting id exists. The ids are filled in here, ahead of
    // the feed's copy: an utterance scripted as number 3 goes out as number 3 of this meeting.
    for (auto& u : workers->microphone) u.id.meeting_id = in.meeting_id;
    msession::MeetingSessionConfig c;
    c.meeting_id = in.meeting_id;
    c.description = in.description;
    c.project = in.project;
    c.store = in.store;
    c.clock = velto_core::meeting::boot_clock();
    c.join_clock = msession::real_join_clock();
    c.workers = workers;
    c.passes = std::make_shared<msession::PostStopPasses>();
    // The session counts itself in the app's own registry, which is the count the destructor waits
    // on.
    c.registry = app.states().meetings->registry;
    c.dictation_probe = [dictating] { return dictating; };
    c.wall_unix_ms = [&app] { return velto_base::clock::unix_ms(app.clock()); };
    return c;
  };
  // The source is built before the lock is taken, so the lock covers only the exchange of the
  // pointer.
  velto_base::sync::LockGuard lock(state().lock);
  state().session_source = std::make_shared<const meeting::MeetingSessionSource>(std::move(source));
}

std::vector<std::string> LiveRig::emitted(std::string_view event) {
  std::vector<std::string> out;
  // Meeting threads can emit while the test reads, so the list is walked under the shell's mutex.
  velto_base::sync::LockGuard lock(fake.desk.shell->mutex);
  for (const auto& [name, payload] : fake.desk.shell->emitted) {
    if (name == event) out.push_back(payload);
  }
  return out;
}

bool LiveRig::wait_for(std::string_view event, std::size_t count) { return fake.desk.shell->wait_emitted(event, count); }

std::vector<std::string> LiveRig::notice_titles(std::size_t at_least) {
  std::vector<std::string> out;
  for (const auto& n : fake.desk.notifier->wait_shown(at_least)) out.push_back(n.title);
  return out;
}

// Times follow from seq, at 16000 samples a second and half a second each: seq 2 covers samples
// 32000 to 40000 and 2000 to 2500 ms. Without a speaker the attribution is the track's provisional
// one.
msession::Utterance final_utterance(const std::string& meeting_id, std::uint64_t seq, std::string text, msession::MeetingTrack track,
                                    std::optional<std::string> speaker) {
  msession::Utterance u;
  u.id = {meeting_id, seq};
  u.track = track;
  u.attribution = speaker ? mstore::Attribution::attributed(*speaker) : mstore::Attribution::provisional(track);
  u.text = std::move(text);
  // Copied from u.text, because the parameter has just been moved from.
  u.raw_text = u.text;
  u.samples = {seq * 16000, seq * 16000 + 8000};
  u.host_ms = {seq * 1000, seq * 1000 + 500};
  u.slots = mstore::slots_of(u.samples);
  return u;
}

}  // namespace velto_app_lib::meeting::live::testing
