// Regenerating notes, where notes would be written, and linking an invite to the live meeting.
#include "velto_app_lib/meeting/library/after_meeting_commands.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "velto_app_lib/calendar/calendar_commands.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/calendar/testing/calendar_rig.hpp"
#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/meeting/library/after_meeting_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::meeting::library::testing {
namespace {

namespace trace = velto_core::trace;
namespace tel = velto_core::telemetry;

// Runs each command through the registry and folds the result into one string, "ok " plus the JSON
// or "error " plus the sentence, so a test compares success and refusal in the same way. The link
// command is registered here because it does not come with the library's own commands.
class AfterMeetingCommands : public AfterMeetingFixture {
 protected:
  // The live meeting's link to a calendar event is the calendar's command.
  AfterMeetingCommands() { calendar::add_meeting_link_command(registry_); }
  std::string reply(std::string_view command, std::string_view args) {
    auto r = run(command, args);
    return r ? "ok " + *r : "error " + r.error();
  }
  // The doubled braces are fmt's escape for the JSON object's own, and keep prints as a bare true
  // or false, so the text is valid JSON.
  std::string regenerate(const std::string& id, bool keep = false) {
    return reply("regenerate_meeting_notes", fmt::format(R"({{"meetingId":"{}","keepItems":{}}})", id, keep));
  }
  // Sets or empties the live slot under the state lock. Only the id is filled in, so no recording
  // runs behind it, and the stored row is left alone: a test that needs a meeting under way also
  // calls set_state.
  void set_live(std::optional<std::string> id) {
    velto_base::sync::LockGuard lock(state().lock);
    if (id) {
      state().live = LiveMeeting{*id, {}, {}, {}, {}};
    } else {
      state().live.reset();
    }
  }
  // Changes the stored row only, not the live slot. A failed ASSERT here returns from this helper,
  // while the test itself goes on.
  void set_state(const std::string& id, mstore::MeetingState s) {
    ASSERT_TRUE(store().update_meeting(id, [&](mstore::MeetingRecord& row) { row.state = s; }));
  }
};

// Each refusal has its own sentence, so the table pins down which check answered and not just that
// one did.
TEST_F(AfterMeetingCommands, RegenerateRefusals) {
  const auto done = add_finished_meeting(1);
  const auto sealed = add_finished_meeting(2);
  set_state(sealed, mstore::MeetingState::sealed(mstore::SealedEnd::completed(trace::CompletionReason::Stopped)));
  mstore::MeetingRecord empty;
  // A complete meeting for which no utterances are stored, so there is nothing to summarise.
  empty.id = meeting_ulid(3);
  empty.state = mstore::MeetingState::complete();
  ASSERT_TRUE(store().insert_meeting(empty));

  // arrange sets up the one obstacle of its case. Where it is empty, the meeting's own stored
  // state is the reason for the refusal.
  const struct {
    std::function<void()> arrange;
    std::string id;
    std::string want;
  } cases[] = {
      {[&] { set_live(meeting_ulid(9)); }, done, "error A meeting is being recorded. Try again when it has stopped."},
      {[&] { app().process().capture->in_flight.fetch_add(1); }, done, "error A dictation is in progress. Try again in a moment."},
      {{}, meeting_ulid(7), "error That meeting is no longer here."},
      {{}, empty.id, "error This meeting has no transcript to summarise."},
      {{}, sealed, "error Velto is still finishing a meeting. Try again in a moment."},
      {[&] { recording = true; }, done, "error A recording is in progress. Try again in a moment."},
  };
  for (const auto& c : cases) {
    // The obstacles outlive a case, so all three are cleared first. Otherwise the live meeting of
    // the first case could answer for the later ones.
    set_live(std::nullopt);
    app().process().capture->in_flight.store(0);
    recording = false;
    // Calling an empty std::function throws, so the cases without an arrangement are skipped.
    if (c.arrange) c.arrange();
    EXPECT_EQ(regenerate(c.id), c.want);
  }
  app().process().capture->in_flight.store(0);
  recording = false;
  // A meeting still being finished is left as it was; one refused for a recording stays owed.
  EXPECT_EQ((*store().get_meeting(sealed))->notes, trace::NotesState::NotRun);
  EXPECT_EQ((*store().get_meeting(done))->notes, trace::NotesState::Pending);
}

TEST_F(AfterMeetingCommands, RegenerateWithoutTheDictationSide) {
  // With this knob off, FixtureMeetingHost::notes() returns nothing, so there is no gateway to
  // write notes with, even though the meeting has a transcript.
  dictation_side = false;
  EXPECT_EQ(regenerate(add_finished_meeting(1)), "error Transcription is not available this session.");
}

// One pass at a time: a second request while the first runs is refused; keeping the items asks
// for the summary alone.
TEST_F(AfterMeetingCommands, RegenerateWhileAPassRuns) {
  StandinProcess server("notes-slow=400");
  notes_to_standin(server);
  const auto first = add_finished_meeting(1);
  const auto second = add_finished_meeting(2);
  // The command answers as soon as the pass is started and does not wait for its end, so the
  // written state can only be checked after wait_notes_idle().
  EXPECT_EQ(regenerate(first, true), "ok null");
  EXPECT_EQ((*store().get_meeting(first))->notes_scope, mstore::NotesScope::SummaryOnly);
  EXPECT_EQ(regenerate(second), "error A notes pass is already running. Try again in a moment.");
  wait_notes_idle();
  EXPECT_EQ((*store().get_meeting(first))->notes, trace::NotesState::Written);
  // The refused one is owed, for the next idle tick.
  EXPECT_EQ((*store().get_meeting(second))->notes, trace::NotesState::Pending);
}

TEST_F(AfterMeetingCommands, NotesModelStatus) {
  namespace cfg = velto_core::config;
  namespace ks = velto_core::keystore;
  // Each row pairs the settings with what the machine has. Memory counts only for notes written on
  // this computer: 6 GB gives memoryTooLow in the first row, yet remoteReady in the second, where
  // the cleanup provider writes them. Asking for the cleanup provider while cleanup itself is
  // Local still means this computer.
  const struct {
    bool use_cleanup;
    cfg::CleanupMode mode;
    bool key;
    // Matters for the own server alone: without a size the answer is own_server_context_unknown,
    // with 8192 it is remoteReady.
    std::optional<std::uint32_t> context;
    // An empty value means the memory is unknown, which is not treated as too little: the last row
    // reports a missing model instead.
    std::optional<std::uint32_t> ram;
    std::string want;
  } cases[] = {
      {false, cfg::CleanupMode::Cloud, true, std::nullopt, 6,
       R"({"modelId":"","displayName":"","capability":{"kind":"memoryTooLow","totalGb":6},"blocker":{"sentence":"This computer has 6 GB of memory, too little for the on-device notes model. Meeting notes can use your cleanup provider instead.","page":"meetings_settings"}})"},
      {true, cfg::CleanupMode::Cloud, true, std::nullopt, 6,
       R"({"modelId":"","displayName":"","capability":{"kind":"remoteReady","destination":{"kind":"cloud","provider":"openai"}},"blocker":null})"},
      {true, cfg::CleanupMode::Cloud, false, std::nullopt, 16,
       R"({"modelId":"","displayName":"","capability":{"kind":"remoteUnavailable","reason":"hosted_key_missing"},"blocker":{"sentence":"No key is stored for the Cloud cleanup provider, so meeting notes cannot be sent to it.","page":"meetings_settings"}})"},
      {true, cfg::CleanupMode::OwnServer, false, std::nullopt, 16,
       R"({"modelId":"","displayName":"","capability":{"kind":"remoteUnavailable","reason":"own_server_context_unknown"},"blocker":{"sentence":"The own server has no context size, so meeting notes cannot plan against it.","page":"meetings_settings"}})"},
      {true, cfg::CleanupMode::OwnServer, false, 8192, 16,
       R"({"modelId":"","displayName":"","capability":{"kind":"remoteReady","destination":{"kind":"ownServer"}},"blocker":null})"},
      // No local model server here: nothing on this computer can write the notes, and nothing will.
      {true, cfg::CleanupMode::Local, true, std::nullopt, 16,
       R"({"modelId":"","displayName":"","capability":{"kind":"modelMissing","bytes":0},"blocker":{"sentence":"Meeting notes are set to be written on this computer, which has no on-device model server to write them. They can use your cleanup provider instead.","page":"meetings_settings"}})"},
      {false, cfg::CleanupMode::Off, false, std::nullopt, std::nullopt,
       R"({"modelId":"","displayName":"","capability":{"kind":"modelMissing","bytes":0},"blocker":{"sentence":"Meeting notes are set to be written on this computer, which has no on-device model server to write them. They can use your cleanup provider instead.","page":"meetings_settings"}})"},
  };
  auto settings = app().states().settings;
  for (const auto& c : cases) {
    {
      velto_base::sync::LockGuard lock(settings->settings_lock);
      settings->config.meeting_notes_use_cleanup_provider = c.use_cleanup;
      settings->config.cleanup_mode = c.mode;
      // The provider has to match the key store slot filled or cleared below, or the
      // hosted_key_missing row would not depend on the key.
      settings->config.cleanup_primary_provider = cfg::CloudProvider::OpenAi;
      // The own server is set in every row, but only the OwnServer rows use it. Nothing is
      // contacted for a status, so no server needs to listen there.
      settings->config.own_server = cfg::OwnServerConfig{"http://127.0.0.1:9/v1", "m", c.context, std::nullopt};
    }
    if (c.key) {
      ASSERT_TRUE(keys->keystore_set_secret(ks::KeyStoreSlot::Openai, "sk-1"));
    } else {
      // The key store is shared by all rows, so a key stored for the second row would still be
      // there in the third, which needs it gone.
      ASSERT_TRUE(keys->keystore_clear_secret(ks::KeyStoreSlot::Openai));
    }
    // The host reads this knob each time it is asked, so the new value holds for the next command
    // without installing the host again.
    ram_gb = c.ram;
    EXPECT_EQ(reply("meeting_notes_model_status", "{}"), "ok " + c.want);
  }

  // With the user's own local model server the profile's notes model is offered: first to get
  // in Models, then ready once it is in the model cache.
  {
    // ram_gb is still empty from the last row, so the checks below also show that unknown memory
    // does not keep the model from being offered.
    velto_base::sync::LockGuard lock(settings->settings_lock);
    settings->config.meeting_notes_use_cleanup_provider = false;
  }
  // Has to stay alive through both checks, because its presence is what turns the "no on-device
  // model server" answer into an offered model.
  const dictation::testing::LocalServerStandin server;
  // Points the model cache into the test's own folder. On a machine that already has this model,
  // the real cache could make the first check say ready. The variable is put back when the scope
  // ends.
  const velto_base::testing::ScopedEnv cache{"HF_HUB_CACHE", (fake_.dir.path() / "hub").string()};
  EXPECT_EQ(reply("meeting_notes_model_status", "{}"),
            R"j(ok {"modelId":"qwen3-5-4b-q4-k-m","displayName":"Qwen3.5 4B (Q4_K_M)","capability":{"kind":"modelMissing","bytes":2740937888},"blocker":{"sentence":"The on-device model for meeting notes has not been downloaded.","page":"settings_models"}})j");
  // The entry must be the one the status named above, and it goes in only after the first check,
  // so the change from modelMissing to ready comes from this step alone.
  ASSERT_TRUE(server.place_in_model_cache(*velto_core::llm::local_model_entry("qwen3-5-4b-q4-k-m")));
  EXPECT_EQ(reply("meeting_notes_model_status", "{}"),
            R"j(ok {"modelId":"qwen3-5-4b-q4-k-m","displayName":"Qwen3.5 4B (Q4_K_M)","capability":{"kind":"ready"},"blocker":null})j");
}

// An event starting within the next quarter hour links; one later does not. An event without a
// title leaves the meeting untitled (the page calls it "Meeting"); the first invite linked gives
// a meeting whose description is still empty the invite's, and a later one keeps it.
TEST_F(AfterMeetingCommands, LinkingAnEventAboutToStart) {
  std::vector<tel::CalendarSignal> signals;
  auto calendar = std::make_shared<calendar::CalendarState>();
  calendar->signal_sink = [&](const tel::CalendarSignal& s) { signals.push_back(s); };
  app().states().calendar = calendar;
  {
    auto settings = app().states().settings;
    velto_base::sync::LockGuard lock(settings->settings_lock);
    settings->config.calendar_prompts = true;
    settings->config.calendar_accounts = {{velto_core::config::CalendarProvider::Google, "me@example.com", {"c1"}}};
  }
  // Event times are counted from the app's clock, so the test does not depend on how that clock
  // relates to the system's.
  const auto now = velto_base::clock::unix_ms(app().clock());
  // The starts lie 5, 10 and 20 minutes ahead. With a window of 15 minutes, the first two can be
  // linked and the 20-minute one cannot.
  auto soon = calendar::testing::meeting_at("e1", now + 5 * 60'000, now + 60 * 60'000);
  soon.title.reset();
  soon.description = "Agenda: demos";
  auto later = calendar::testing::meeting_at("e2", now + 20 * 60'000, now + 80 * 60'000);
  auto titled = calendar::testing::meeting_at("e3", now + 10 * 60'000, now + 70 * 60'000);
  titled.description = "Another agenda";
  {
    velto_base::sync::LockGuard lock(calendar->providers_lock);
    // The events are put straight into the provider's state, so the test needs no sync with the
    // calendar service.
    calendar->providers[velto_core::config::CalendarProvider::Google].events = {soon, later, titled};
  }
  const auto id = add_finished_meeting(1);
  // Linking needs both halves: a stored row that is still recording and the same id in the live
  // slot. The next test takes away one at a time.
  set_state(id, mstore::MeetingState::recording());
  set_live(id);
  const auto link = [&](const calendar::CalendarEvent& e) {
    return reply("link_meeting_invite", fmt::format(R"({{"meetingId":"{}","choiceId":"{}"}})", id, calendar::choice_id_of(e)));
  };
  EXPECT_EQ(link(later), "error That meeting can't be linked now.");
  const auto linked = link(soon);
  // Only the start of the answer is compared, since the names after it come from the calendar rig.
  // The "Meeting" here is for display: the stored title checked below stays empty.
  EXPECT_EQ(linked.rfind(fmt::format(R"(ok {{"choiceId":"{}","title":"Meeting","names":[)", calendar::choice_id_of(soon)), 0), 0u) << linked;
  const auto row = **store().get_meeting(id);
  ASSERT_TRUE(row.invite);
  EXPECT_EQ(row.invite->event_id, "e1");
  EXPECT_EQ(row.title, std::nullopt);
  EXPECT_EQ(row.context.text, "Agenda: demos");
  // Taking over the invite's description counts as one change. The same 1 after the second link
  // shows that the description was not written again.
  EXPECT_EQ(row.context.rev, 1u);
  // The refused attempt on the later event sent a signal too, so signals[0] belongs to it and
  // signals[1] to this link.
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(std::get<tel::CalendarSignal::Pick>(signals[1].value).result, tel::PickResult::Linked);

  ASSERT_EQ(link(titled).rfind(R"(ok {"choiceId":)", 0), 0u);
  const auto relinked = **store().get_meeting(id);
  // The title follows the newly linked event, whose title the rig supplied, while the description
  // keeps the first invite's text.
  EXPECT_EQ(relinked.title, "Weekly sync");
  EXPECT_EQ(relinked.invite->event_id, "e3");
  EXPECT_EQ(relinked.context.text, "Agenda: demos");
  EXPECT_EQ(relinked.context.rev, 1u);
}

TEST_F(AfterMeetingCommands, LinkingAnInviteWorksOnTheLiveMeetingOnly) {
  std::vector<tel::CalendarSignal> signals;
  auto calendar = std::make_shared<calendar::CalendarState>();
  calendar->signal_sink = [&](const tel::CalendarSignal& s) { signals.push_back(s); };
  app().states().calendar = calendar;

  const auto id = add_finished_meeting(1);
  mstore::MeetingInvite invite;
  invite.event_id = "e1";
  invite.title = "Planning";
  // Builds the row as an earlier link would have left it, with the invite's title as the meeting's
  // own, so that unlinking has both to clear.
  ASSERT_TRUE(store().update_meeting(id, [&](mstore::MeetingRecord& row) {
    row.state = mstore::MeetingState::recording();
    row.invite = invite;
    row.title = "Planning";
  }));
  // A null choiceId asks for the link to be removed.
  const auto unlink = fmt::format(R"({{"meetingId":"{}","choiceId":null}})", id);

  // The row says recording but nothing is in the live slot, so the meeting counts as stopped.
  EXPECT_EQ(reply("link_meeting_invite", unlink), "error This meeting has stopped, so it was not linked.");
  set_live(id);
  // No events were put in this calendar, so the choice matches nothing. The refusal leaves the
  // existing invite in place for the unlink that follows.
  EXPECT_EQ(reply("link_meeting_invite", fmt::format(R"({{"meetingId":"{}","choiceId":"google/1/e9"}})", id)),
            "error That meeting can't be linked now.");
  EXPECT_EQ(reply("link_meeting_invite", unlink), R"(ok {"choiceId":null,"title":null,"names":[]})");
  const auto row = **store().get_meeting(id);
  EXPECT_FALSE(row.invite);
  EXPECT_FALSE(row.title);
  // The opposite half: the live slot still names the meeting, but its stored row is complete, and
  // that is refused as well.
  set_state(id, mstore::MeetingState::complete());
  EXPECT_EQ(reply("link_meeting_invite", unlink), "error This meeting has stopped, so it was not linked.");
  // This id is live but has no stored row, which is how a meeting looks before its row is written.
  set_live(meeting_ulid(5));
  EXPECT_EQ(reply("link_meeting_invite", fmt::format(R"({{"meetingId":"{}"}})", meeting_ulid(5))),
            "error This meeting is still starting. Try again in a moment.");

  std::vector<tel::PickResult> results;
  // std::get throws on another kind of signal, so this also checks that each one is a pick.
  for (const auto& s : signals) results.push_back(std::get<tel::CalendarSignal::Pick>(s.value).result);
  using R = tel::PickResult;
  // One signal for each of the five calls, in call order. Only the successful unlink is Cleared,
  // and every refusal is reported as well.
  EXPECT_EQ(results, (std::vector<R>{R::Refused, R::Refused, R::Cleared, R::Refused, R::Refused}));
}

}  // namespace
}  // namespace velto_app_lib::meeting::library::testing

namespace velto_app_lib::meeting::library::testing {
namespace {

namespace fs = std::filesystem;
namespace desk = velto_platform::desktop;

// A file that cannot be opened reads as empty text, so a check that some words are absent says
// nothing about whether the file exists.
std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds running services, a fake file chooser and an output folder. The services must be started
// before their sink can be replaced, and the replaced sink is what lets the tests count usage
// signals.
class MarkdownExports : public AfterMeetingCommands {
 protected:
  MarkdownExports() {
    fake_.start_services();
    (void)app().states().services->replace_sink(sink);
    fs::create_directories(out);
  }
  desk::FakeFileChooser& chooser() { return *fake_.desk.chooser; }
  std::string export_meeting(const std::string& id, bool transcript) {
    return reply("export_meeting_markdown", fmt::format(R"({{"meetingId":"{}","withTranscript":{}}})", id, transcript));
  }
  std::string export_project(std::string_view project) {
    return reply("export_project_folder", fmt::format(R"({{"project":"{}","withTranscript":false}})", project));
  }
  // Set from the base fixture's temporary folder before the constructor body runs, which then
  // creates it on disk.
  fs::path out = fake_.dir.path() / "out";
};

TEST_F(MarkdownExports, AMeetingIsSavedWhereTheUserChose) {
  const auto id = add_sample_meeting(1);
  // Cancelled: nothing written, nothing signalled.
  EXPECT_EQ(export_meeting(id, false), "ok null");
  EXPECT_EQ(sink->usage(), 0u);

  const fs::path target = out / "notes.md";
  chooser().choose(target);
  EXPECT_EQ(export_meeting(id, true), "ok " + velto_base::json::quoted(target.string()));
  const auto markdown = file_text(target);
  EXPECT_NE(markdown.find("Weekly sync notes"), std::string::npos);
  // This text comes from the transcript, so it tells an export with a transcript from one without.
  EXPECT_NE(markdown.find("Hi there"), std::string::npos);
  EXPECT_EQ(sink->usage(), 1u);
  {
    velto_base::sync::LockGuard lock(chooser().mutex);
    // The cancelled dialog is recorded as well, so saves[0] is that one, asked for without a
    // transcript, and saves[1] is the one that wrote the file. The suggested name follows that
    // choice.
    ASSERT_EQ(chooser().saves.size(), 2u);
    EXPECT_EQ(chooser().saves[0].suggested_name, "Meeting notes.md");
    EXPECT_EQ(chooser().saves[1].suggested_name, "Meeting transcript.md");
    EXPECT_EQ(chooser().saves[1].filter_name, "Markdown");
    EXPECT_EQ(chooser().saves[1].extensions, std::vector<std::string>{"md"});
  }

  // Saving again replaces the text; a link standing in the chosen name's place is replaced, not
  // followed, so the file it points at keeps its text.
  EXPECT_EQ(export_meeting(id, false), "ok " + velto_base::json::quoted(target.string()));
  // The chooser still answers with the same target. This export leaves the transcript out, so its
  // words would remain only if the old text had been kept.
  EXPECT_EQ(file_text(target).find("Hi there"), std::string::npos);
  const fs::path outside = fake_.dir.path() / "outside.txt";
  { std::ofstream(outside) << "keep me"; }
  const fs::path link = out / "link.md";
  fs::create_symlink(outside, link);
  chooser().choose(link);
  EXPECT_EQ(export_meeting(id, false), "ok " + velto_base::json::quoted(link.string()));
  EXPECT_EQ(file_text(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_NE(file_text(link).find("Weekly sync notes"), std::string::npos);
  // Only notes.md and link.md should be there.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left behind
}

TEST_F(MarkdownExports, MeetingExportFailures) {
  const auto id = add_sample_meeting(1);
  chooser().choose(out / "gone" / "notes.md");
  // An unknown meeting is refused before the dialog, so the user is not asked for a place that
  // would go unused.
  EXPECT_EQ(export_meeting(meeting_ulid(8), false), "error That meeting is no longer here.");
  {
    velto_base::sync::LockGuard lock(chooser().mutex);
    EXPECT_TRUE(chooser().saves.empty());
  }
  // The chosen folder does not exist, so the write fails. The rest of the sentence carries the
  // reason, so only its start is compared.
  EXPECT_EQ(export_meeting(id, false).rfind("error Could not save the file: ", 0), 0u);
  {
    velto_base::sync::LockGuard lock(chooser().mutex);
    // A location with no local path, as a chooser may return for a remote folder.
    chooser().answer = std::optional<desk::ChosenLocation>(desk::ChosenLocation{"sftp://host/notes.md", std::nullopt});
  }
  EXPECT_EQ(export_meeting(id, false), "error That location could not be used: sftp://host/notes.md is not a file on this computer");
  EXPECT_EQ(sink->usage(), 0u);
}

TEST_F(MarkdownExports, AProjectGoesIntoAFolderWithoutTouchingEarlierFiles) {
  // No meeting in the project: refused before any dialog.
  chooser().choose(out);
  EXPECT_EQ(export_project("Nothing"), "error No meetings are in that project.");
  {
    velto_base::sync::LockGuard lock(chooser().mutex);
    // The chooser had an answer ready, so an empty list shows that the picker was never opened.
    EXPECT_TRUE(chooser().folders.empty());
  }
  add_sample_meeting(1);
  EXPECT_EQ(export_project("Apollo"), R"(ok {"folder":)" + velto_base::json::quoted(out.string()) + R"(,"files":1})");
  // Project names match without regard to case, while the dialog title checked below uses the name
  // as it was asked for.
  EXPECT_EQ(export_project("apollo"), R"(ok {"folder":)" + velto_base::json::quoted(out.string()) + R"(,"files":1})");
  {
    velto_base::sync::LockGuard lock(chooser().mutex);
    ASSERT_EQ(chooser().folders.size(), 2u);
    EXPECT_EQ(chooser().folders[1].title, "Choose a folder for apollo");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order. After sorting, "notes (2).md" comes before
  // "notes.md", because a space sorts before a dot.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1970-01-01 00-00 UTC Weekly sync notes (2).md", "1970-01-01 00-00 UTC Weekly sync notes.md"}));

  {
    velto_base::sync::LockGuard lock(chooser().mutex);
    // An empty location stands for a picker closed without a choice.
    chooser().answer = std::optional<desk::ChosenLocation>{};
  }
  EXPECT_EQ(export_project("Apollo"), "ok null");
  // The export does not create a missing folder; it reports the failure.
  chooser().choose(out / "missing");
  EXPECT_EQ(export_project("Apollo").rfind("error Could not save the files: ", 0), 0u);
}

// Names at the file system's limits and files the user keeps private.
TEST_F(MarkdownExports, LongNamesFitAndAReplacedFileKeepsItsPermissions) {
  const auto id = add_sample_meeting(1);
  // A chosen name of 250 bytes: its temporary name is cut to fit beside it.
  const fs::path chosen = out / (std::string(247, 'n') + ".md");
  // Common Linux file systems allow 255 bytes in a name, so only 5 are left here for anything a
  // temporary name would add.
  chooser().choose(chosen);
  EXPECT_EQ(export_meeting(id, false), "ok " + velto_base::json::quoted(chosen.string()));
  // Saved over a file only its owner may read: it stays so.
  fs::permissions(chosen, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_EQ(export_meeting(id, true), "ok " + velto_base::json::quoted(chosen.string()));
  // A save puts a new file in the old one's place, so the permissions have to be carried over.
  // Comparing for equality catches both lost and added rights.
  EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(file_text(chosen).find("Hi there"), std::string::npos);

  // A title of 80 emoji (320 bytes) still makes a file in a project's folder.
  std::string title;
  for (int i = 0; i < 80; ++i) title += "\xf0\x9f\x98\x80";
  ASSERT_TRUE(store().update_meeting(id, [&](mstore::MeetingRecord& row) { row.title = title; }));
  // A folder of its own, so the loop below sees only this export's file.
  const fs::path project = out / "apollo";
  fs::create_directories(project);
  chooser().choose(project);
  EXPECT_EQ(export_project("Apollo"), R"(ok {"folder":)" + velto_base::json::quoted(project.string()) + R"(,"files":1})");
  // The limit is on the whole name. Uncut it would be 21 bytes of date prefix, 320 of title and 3
  // of ".md", 344 in all.
  for (const auto& e : fs::directory_iterator(project)) EXPECT_LE(e.path().filename().string().size(), 230u);
}

}  // namespace
}  // namespace velto_app_lib::meeting::library::testing
