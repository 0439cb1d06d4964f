// Meetings end to end in the real window, on a private PulseAudio daemon with the tiny speech
// models: the Recorder's Start records espeak-ng speech from the microphone and the system
// output, the page follows the meeting's phase, lines, speakers and levels, Stop seals it, the
// stand-in model server writes its notes, Past meetings shows and edits it, and Export writes
// its Markdown where the file dialog says. Another has the notes written by the user's own local
// model server, then a rewrite it answers with no notes, which keeps them. A last case kills the
// process that records a meeting; the next application finishes that meeting at its idle tick
// and lists it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_app_lib/meeting/testing/meeting_e2e_fixture.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"

extern char** environ;

namespace velto_app_lib::meeting::live::e2e {
namespace {

using namespace std::chrono_literals;
namespace mstore = velto_core::meeting::store;
using startup::spin_until;

// A JSON string answer without its quotes.
std::string unquoted(const std::string& json) {
  return json.size() >= 2 && json.front() == '"' && json.back() == '"' ? json.substr(1, json.size() - 2) : json;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What `of` reads of each element of the page that `selector` picks (those that `keep`), sorted,
// as a JSON array.
std::string texts(MeetingWindow& w, const std::string& selector, const std::string& of = "e.textContent.trim()",
                  const std::string& keep = "t => true") {
  return w.ask_page("main", "[...document.querySelectorAll('" + selector + "')].map(e => " + of + ").filter(" + keep + ").sort()");
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \n") - first + 1));
}

// The same form for texts of ours.
std::string sorted_json(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string out = "[";
  for (const auto& t : items) out += (out.size() > 1 ? "," : "") + velto_base::json::quoted(t);
  return out + "]";
}

// The store's lines of a meeting that carry words.
std::vector<std::string> said(mstore::MeetingStore& store, const std::string& id) {
  std::vector<std::string> out;
  if (auto rows = store.list_utterances(id)) {
    for (const auto& u : *rows) {
      if (!u.text.empty()) out.push_back(u.text);
    }
  }
  return out;
}

// The Recorder's Start, as a user clicks it: the page follows the meeting's events from then on
// and says it records; `id` is the meeting's.
void start_recording(MeetingWindow& w, std::string& id) {
  ASSERT_NO_FATAL_FAILURE(w.keep_meeting_events());
  ASSERT_NO_FATAL_FAILURE(w.click("start-meeting"));
  const std::string status = "document.querySelector('[data-testid=meeting-status]')?.textContent ?? ''";
  ASSERT_EQ(w.wait_page("main", "/^Recording · /.test(" + status + ")", "true"), "true") << w.ask_page("main", status);
  id = unquoted(w.ask_page("main", "__seen['meeting-phase'].find(p => p.live)?.meetingId ?? null"));
  ASSERT_EQ(id.size(), 26u) << id;
}

// Waits several times as long as spin_until: the post-stop passes and the notes take a while
// on a loaded machine with the sanitizers.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4; ++i) {
    if (spin_until(done)) return true;
  }
  return false;
}

std::optional<mstore::MeetingRecord> row(mstore::MeetingStore& store, const std::string& id) {
  auto r = store.get_meeting(id);
  return r && *r ? std::optional(**r) : std::nullopt;
}

// The tracks with words in the store.
std::size_t tracks_with_words(mstore::MeetingStore& store, const std::string& id) {
  auto rows = store.list_utterances(id);
  if (!rows) return 0;
  bool mic = false, system = false;
  for (const auto& u : *rows) {
    if (u.text.empty()) continue;
    (u.track == mstore::MeetingTrack::Microphone ? mic : system) = true;
  }
  return std::size_t{mic} + std::size_t{system};
}

// The end of what a child process writes, read on a thread of its own until the pipe closes
// (its WebKit processes may hold it open a while after it was killed).
class Output {
 public:
  void add(const char* data, std::size_t n) {
    velto_base::sync::LockGuard lock(mu_);
    text_.append(data, n);
    if (text_.size() > 64 * 1024) text_.erase(0, text_.size() - 32 * 1024);
  }
  std::string text() {
    velto_base::sync::LockGuard lock(mu_);
    return text_;
  }

 private:
  velto_base::sync::Mutex mu_;
  std::string text_ VELTO_GUARDED_BY(mu_);
};

std::shared_ptr<Output> keep_output(velto_platform::child_process::UniqueFd fd) {
  auto out = std::make_shared<Output>();
  std::thread([out, fd = std::move(fd)] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) out->add(buf, static_cast<std::size_t>(n));
  }).detach();
  return out;
}

TEST_F(MeetingEndToEnd, AMeetingStartedOnThePageIsRecordedSealedGivenNotesEditedAndExported) {
  ASSERT_NO_FATAL_FAILURE(start_with_notes(dir.path()));
  // This desktop offers no global shortcuts: the dictation side follows the desktop's commands.
  ASSERT_FALSE(app->states().machine.get()->shortcuts);
  ASSERT_NO_FATAL_FAILURE(open_pane("meetings_recorder"));
  auto speech = speak();
  std::string id;
  ASSERT_NO_FATAL_FAILURE(start_recording(*this, id));

  // Live: the phase, both tracks' final lines, a speaker and both level bars reach the page.
  // A track's line is final once the capture has read the pause after its speech.
  const std::string both_tracks_said =
      "['microphone', 'loopback'].every(t => __seen['meeting-transcript'].some(e => e.kind === 'utterance' && "
      "!e.row.partial && e.row.track === t && e.row.text.length > 0))";
  ASSERT_EQ(wait_page("main", both_tracks_said, "true"), "true") << ask_page("main", "__seen['meeting-transcript']");
  EXPECT_EQ(wait_page("main", "__seen['meeting-speakers'].length > 0 && document.querySelectorAll('.speaker-chips li').length > 0", "true"),
            "true");
  // Moving bars: readings of sound, and of different levels, on both tracks.
  const std::string both_bars_moved =
      "['microphone', 'loopback'].every(t => { const ticks = __seen['meeting-levels'].filter(e => e.track === t && e.active); "
      "return ticks.some(e => !e.isSilent && e.heard) && new Set(ticks.map(e => Math.round(e.rmsDbfs))).size > 3; })";
  EXPECT_EQ(wait_page("main", both_bars_moved, "true"), "true");
  EXPECT_EQ(ask_page("main", "document.querySelectorAll('[data-testid=meeting-levels] [role=meter]').length"), "2");
  // Each line the page was sent shows as it was last sent.
  const std::string lines_shown =
      "(() => { const last = new Map(); for (const e of __seen['meeting-transcript']) if (e.kind === 'utterance') last.set(e.row.id, e.row); "
      "const shown = [...document.querySelectorAll('[data-testid=live-transcript] .line-text')].map(l => l.textContent); "
      "return [...last.values()].every(r => shown.includes(r.text)); })()";
  EXPECT_EQ(wait_page("main", lines_shown, "true"), "true");
  EXPECT_GT(screenshot("the recorder during a meeting", "meeting-recorder-live"), 0.02);

  // Stop seals the meeting; the page hears its end and the store holds it complete.
  ASSERT_NO_FATAL_FAILURE(click("stop-meeting"));
  ASSERT_EQ(wait_page("main", "__seen['meeting-ended'].length === 1 && !!document.querySelector('[data-testid=meeting-ended]')", "true"),
            "true");
  EXPECT_EQ(ask_page("main", "__seen['meeting-ended'][0].storeSettled && __seen['meeting-ended'][0].utteranceCount > 0"), "true");
  auto db = store();
  ASSERT_TRUE(db);
  ASSERT_TRUE(eventually([&] {
    auto r = row(*db, id);
    return r && r->state == mstore::MeetingState::complete();
  })) << (row(*db, id) ? mstore::serialize_meeting_record(*row(*db, id)) : "no row");
  EXPECT_EQ(tracks_with_words(*db, id), 2u);

  // The notes come from the stand-in: a summary and action items, stored and reported.
  ASSERT_TRUE(eventually([&] {
    auto notes = db->get_notes_record(id);
    auto items = db->list_action_items(id);
    return notes && *notes && items && !items->empty();
  }));
  const auto notes = **db->get_notes_record(id);
  const auto items = *db->list_action_items(id);
  EXPECT_TRUE(notes.title.starts_with("Meeting: ")) << notes.title;
  EXPECT_FALSE(notes.tldr.empty());
  EXPECT_EQ(wait_page("main", "__seen['meeting-phase'].some(p => p.phase === 'notes') && __seen['meeting-phase'].at(-1).phase === 'ended'", "true"),
            "true");

  // Past meetings: the meeting opens with its notes, action items, speakers and transcript.
  ASSERT_NO_FATAL_FAILURE(click("nav-meetings_past"));
  ASSERT_NO_FATAL_FAILURE(click("open-" + id));
  ASSERT_EQ(wait_page("main", "!!document.querySelector('[data-testid=meeting-detail] .tldr')", "true"), "true");
  EXPECT_EQ(texts(*this, ".meeting-detail .tldr"), sorted_json({trimmed(notes.tldr)}));
  std::vector<std::string> item_texts;
  for (const auto& item : items) item_texts.push_back(item.text);
  // Each item's box is named after it.
  EXPECT_EQ(texts(*this, "[data-testid=action-items] input[type=checkbox]", "e.getAttribute('aria-label').replace(/^Done: /, '')"),
            sorted_json(item_texts));
  EXPECT_NE(ask_page("main", "document.querySelectorAll('[data-testid=speakers] li').length"), "0");
  const auto lines = said(*db, id);
  EXPECT_EQ(texts(*this, ".meeting-detail .transcript .line-text", "e.textContent", "t => t.length > 0"), sorted_json(lines));
  EXPECT_GT(screenshot("the meeting in Past meetings", "meeting-detail"), 0.02);
  ASSERT_TRUE(gtk->run_script("main", "document.querySelector('[data-testid=speakers]').scrollIntoView()"));
  EXPECT_GT(screenshot("its speakers and transcript", "meeting-detail-transcript"), 0.02);

  // An edit: the first action item is done, in the store as on the page.
  ASSERT_TRUE(gtk->run_script("main", "[...document.querySelectorAll('[data-testid=action-items] input[type=checkbox]')].find(e => "
                                      "e.getAttribute('aria-label') === " + velto_base::json::quoted("Done: " + items.front().text) + ").click()"));
  EXPECT_TRUE(spin_until([&] {
    auto now = db->list_action_items(id);
    return now && !now->empty() && now->front().state == mstore::ActionItemState::Done && now->front().edited;
  }));

  // Export: the file dialog answers a folder of ours, and the Markdown lands there.
  const auto exported = dir.path() / "exports" / "Meeting transcript.md";
  std::filesystem::create_directories(exported.parent_path());
  fakes.chooser->choose(exported);
  ASSERT_NO_FATAL_FAILURE(click("meeting-export"));
  EXPECT_EQ(wait_page("main", "document.querySelector('.ok[role=status]')?.textContent ?? null", "\"Saved to " + exported.string() + "\""),
            "\"Saved to " + exported.string() + "\"");
  const std::string md = read_text(exported);
  EXPECT_NE(md.find("## " + notes.title + "\n"), std::string::npos) << md;
  EXPECT_NE(md.find("### TL;DR\n\n" + trimmed(notes.tldr) + "\n"), std::string::npos) << md;
  EXPECT_NE(md.find("- [x] " + items.front().text), std::string::npos) << md;
  EXPECT_NE(md.find("## Transcript\n"), std::string::npos) << md;
  for (const auto& line : lines) EXPECT_NE(md.find(trimmed(line)), std::string::npos) << line;
}

// A user who brings their own llama-server (the stand-in in its place) and the notes model gets a
// meeting's notes written on this computer. Later the model answers with something that is not
// notes: writing them again keeps the notes and items and says why it failed.
TEST_F(MeetingEndToEnd, NotesOnTheLocalModelServerAndARewriteThatFailsKeepsThem) {
  local_server = std::make_unique<dictation::testing::LocalServerStandin>();
  const auto& server = *local_server;
  server.set_mode("notes-every-item");
  ASSERT_NO_FATAL_FAILURE(start_app(dir.path()));
  ASSERT_NO_FATAL_FAILURE(open_pane("meetings_recorder"));
  // The notes model is offered, as a local model server is here. The loopback hub lacks it, so
  // its download fails; then the user's own copy goes into the model cache (a copy of the
  // stand-in's size would not pass the included models' check, which removes it).
  auto notes_fetch_failed = [&] {
    auto state = app->states().included_downloads;
    auto rows = state ? settings::included_downloads_snapshot(*state) : std::nullopt;
    return rows && std::any_of(rows->begin(), rows->end(), [](const settings::IncludedDownload& r) {
             return r.role == settings::IncludedRole::MeetingNotes && r.model_id == "qwen3-5-4b-q4-k-m" &&
                    r.fetch.kind == settings::FetchState::Kind::Failed;
           });
  };
  ASSERT_TRUE(eventually(notes_fetch_failed));
  ASSERT_TRUE(server.place_in_model_cache(*velto_core::llm::local_model_entry("qwen3-5-4b-q4-k-m")));
  auto speech = speak();
  std::string id;
  ASSERT_NO_FATAL_FAILURE(start_recording(*this, id));
  const std::string some_line_said =
      "__seen['meeting-transcript'].some(e => e.kind === 'utterance' && !e.row.partial && e.row.text.length > 0)";
  ASSERT_EQ(wait_page("main", some_line_said, "true"), "true");
  ASSERT_NO_FATAL_FAILURE(click("stop-meeting"));
  speech.reset();

  auto db = store();
  ASSERT_TRUE(db);
  ASSERT_TRUE(eventually([&] {
    auto r = row(*db, id);
    return r && r->notes == mstore::NotesState::Written;
  })) << (row(*db, id) ? mstore::serialize_meeting_record(*row(*db, id)) : "no row");
  const auto notes = **db->get_notes_record(id);
  EXPECT_EQ(notes.model_id, "qwen3-5-4b-q4-k-m");
  const auto items = *db->list_action_items(id);
  ASSERT_FALSE(items.empty());
  // Notes could be written, so the Recorder names nothing missing.
  EXPECT_EQ(ask_page("main", "!!document.querySelector('[data-testid=notes-blocked]')"), "false");

  // The Recorder's link opens this meeting, with the notes the local model wrote.
  ASSERT_NO_FATAL_FAILURE(click("open-ended-meeting"));
  ASSERT_EQ(wait_page("main", "document.querySelector('[data-testid=meeting-detail] .tldr')?.textContent ?? null",
                      velto_base::json::quoted(trimmed(notes.tldr))),
            velto_base::json::quoted(trimmed(notes.tldr)));
  EXPECT_GT(screenshot("notes written by the local model server", "meeting-local-notes"), 0.02);

  // The model now answers with a code fence, not notes: the pass fails and the page keeps the
  // notes and items, with the reason and a retry.
  server.set_mode("notes-invalid-json");
  ASSERT_NO_FATAL_FAILURE(click("notes-regenerate"));
  const std::string failed_line = "document.querySelector('[data-testid=notes-failed]')?.textContent ?? null";
  const std::string why = "\"The last attempt failed: the model's answer could not be read as notes.\"";
  ASSERT_EQ(wait_page("main", failed_line, why), why) << mstore::serialize_meeting_record(*row(*db, id));
  EXPECT_EQ(row(*db, id)->notes, mstore::NotesState::Failed);
  EXPECT_EQ((*db->get_notes_record(id))->tldr, notes.tldr);
  EXPECT_EQ(db->list_action_items(id)->size(), items.size());
  EXPECT_EQ(texts(*this, ".meeting-detail .tldr"), sorted_json({trimmed(notes.tldr)}));
  EXPECT_EQ(ask_page("main", "document.querySelectorAll('[data-testid=action-items] input[type=checkbox]').length"),
            std::to_string(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.state != mstore::ActionItemState::Rejected; })));
  EXPECT_EQ(ask_page("main", "document.querySelector('[data-testid=notes-regenerate]')?.textContent ?? null"), R"("Try again")");
  EXPECT_GT(screenshot("a rewrite that failed, the notes kept", "meeting-notes-failed"), 0.02);
}

// The recorder's process: the page's Start, speech on both tracks, and then it waits to be killed.
TEST_F(MeetingRecorder, RecordsUntilKilled) {
  ASSERT_NO_FATAL_FAILURE(start_app(std::getenv(kFolderVariable)));
  ASSERT_NO_FATAL_FAILURE(open_pane("meetings_recorder"));
  auto speech = speak();
  ASSERT_NO_FATAL_FAILURE(click("start-meeting"));
  for (;;) spin_until([] { return false; });
}

TEST_F(MeetingEndToEnd, AMeetingWhoseRecordingProcessWasKilledIsRecoveredAtTheNextIdleTick) {
  const auto root = dir.path() / "killed";
  const auto meetings = root / "data" / "meetings";
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    const auto eq = v.find('=');
    const auto name = v.substr(0, eq);
    // The recorder uses our X server and daemon, which outlive it.
    if (eq == std::string_view::npos || name == "VELTO_GUI_SCREEN" || name == MeetingRecorder::kFolderVariable) continue;
    env.emplace_back(name, v.substr(eq + 1));
  }
  env.emplace_back(MeetingRecorder::kFolderVariable, root.string());
  env.emplace_back(MeetingRecorder::kPulseVariable, pulse_server);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto recorder = velto_platform::child_process::linux_process_spawner()->spawn(
      {self, {"--gtest_filter=MeetingRecorder.RecordsUntilKilled"}, env, false, true});
  ASSERT_TRUE(recorder) << recorder.error();
  const auto said_so_far = keep_output((*recorder)->take_stderr());

  // Killed once both tracks are spooled past a checkpoint and some of their words are stored.
  std::string id;
  std::shared_ptr<mstore::MeetingDatabase> recorded;
  auto recording = [&] {
    if (!recorded) {
      if (!std::filesystem::exists(meetings / "meetings.redb")) return false;
      auto db = mstore::open_meeting_database(meetings);
      if (!db) return false;
      recorded = *db;
    }
    auto listing = recorded->list_meeting_records();
    if (!listing || listing->records.size() != 1) return false;
    id = listing->records.front().id;
    const auto m = velto_core::meeting::tracks::read_spool_manifest(meetings / id).manifest;
    if (!m || m->tracks.size() != 2) return false;
    for (const auto& t : m->tracks) {
      if (t.samples == 0) return false;
    }
    return tracks_with_words(*recorded, id) > 0;
  };
  const bool ready = eventually(recording);
  ASSERT_TRUE((*recorder)->kill());
  const auto ended = (*recorder)->wait_for(30s);
  ASSERT_TRUE(ended && *ended) << "the recorder outlived its kill";
  ASSERT_TRUE(ready) << "the recorder never stored words of a meeting; its last words:\n" << said_so_far->text();
  recorded.reset();

  // The next application over the same folder: the meeting still reads as recording until its
  // idle tick finishes it as interrupted by the crash.
  ASSERT_NO_FATAL_FAILURE(start_with_notes(root));
  auto db = store();
  ASSERT_TRUE(db);
  ASSERT_TRUE(row(*db, id));
  ASSERT_EQ(row(*db, id)->state, mstore::MeetingState::recording());
  maintenance::MaintenanceInputs tick;
  tick.app_state = app->states().settings;
  tick.meetings = maintenance::meeting_idle_work_for(*app);
  auto ticked = std::make_shared<std::atomic<bool>>(false);
  app->runtime().spawn_blocking("maintenance tick", [tick, ticked] {
    maintenance::maintenance_tick(tick);
    *ticked = true;
  });
  ASSERT_TRUE(eventually([&] { return ticked->load(); }));
  const auto recovered = row(*db, id);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->state, mstore::MeetingState::interrupted(
                                  velto_core::trace::InterruptReason::of(velto_core::trace::InterruptReason::Kind::AppCrash)));
  EXPECT_EQ(recovered->tracks.size(), 2u);

  // Past meetings lists it as stopped early, and it opens with its words.
  ASSERT_NO_FATAL_FAILURE(open_pane("meetings_past"));
  ASSERT_EQ(wait_page("main", "!!document.querySelector('[data-testid=\"open-" + id + "\"]')", "true"), "true");
  EXPECT_EQ(ask_page("main", "document.querySelector('[data-testid=\"open-" + id + "\"]').closest('li').querySelector('.chip')?.textContent ?? null"),
            R"("Stopped early")");
  ASSERT_NO_FATAL_FAILURE(click("open-" + id));
  ASSERT_EQ(wait_page("main", "document.querySelectorAll('.meeting-detail .transcript .line-text').length > 0", "true"), "true");
  EXPECT_EQ(ask_page("main", "!!document.querySelector('.meeting-detail > .warning')"), "true");
  EXPECT_GT(screenshot("the recovered meeting", "meeting-recovered"), 0.02);
}

}  // namespace
}  // namespace velto_app_lib::meeting::live::e2e
