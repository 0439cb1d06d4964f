// Meeting notes on this computer: a started application whose user set up their own
// llama-server (the stand-in in its place) writes a meeting's notes with the profile's notes
// model on the local model server that dictation cleanup uses.
#include <gtest/gtest.h>

#include <algorithm>

#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/llm/local_model_files.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_app_lib::startup {
namespace {

namespace mstore = velto_core::meeting::store;
using velto_core::trace::NotesState;

constexpr std::string_view kMeeting = "01J00000000000000000000077";

// A finished meeting with three lines, its notes not written yet.
void add_meeting(mstore::MeetingStore& store) {
  mstore::MeetingRecord row;
  row.id = std::string(kMeeting);
  row.state = mstore::MeetingState::complete();
  ASSERT_TRUE(store.insert_meeting(row));
  std::vector<mstore::Utterance> lines;
  const char* said[] = {"We agreed to ship the release on Friday.", "I'll send the release notes to the team tomorrow.",
                        "Great, thanks everyone."};
  for (std::uint64_t i = 0; i < 3; ++i) {
    mstore::Utterance u;
    u.id = {row.id, i + 1};
    u.track = i == 1 ? mstore::MeetingTrack::System : mstore::MeetingTrack::Microphone;
    u.attribution = i == 1 ? mstore::Attribution::attributed("sys-0") : mstore::Attribution::provisional(mstore::MeetingTrack::Microphone);
    u.text = u.raw_text = said[i];
    u.host_ms = {i * 4000, i * 4000 + 3500};
    u.samples = {i * 64000, i * 64000 + 56000};
    lines.push_back(std::move(u));
  }
  ASSERT_TRUE(store.put_utterances(lines));
}

std::string run(shell::App& app, std::string_view name, std::string_view args) {
  static const auto commands = application_commands();
  auto v = velto_base::json::parse(args);
  auto reply = commands.run(app, name, v ? *v : velto_base::json::Value{});
  return reply ? *reply : "error " + reply.error();
}

// The pass's report is its last word.
std::optional<velto_core::trace::MeetingNotesReport> report_after_pass(mstore::MeetingStore& store) {
  auto report_of = [&]() -> std::optional<velto_core::trace::MeetingNotesReport> {
    auto traces = store.get_meeting_traces(kMeeting);
    return traces && *traces ? (*traces)->notes : std::nullopt;
  };
  (void)velto_base::testing::eventually([&] { return report_of().has_value(); });
  return report_of();
}

TEST(LocalNotes, AMeetingsNotesAreWrittenOnTheUsersOwnLocalModelServer) {
  const dictation::testing::LocalServerStandin server;
  testing::FakeApp fx;
  // Set before start-up: its background work reads the environment.
  const velto_base::testing::ScopedEnv cache{"HF_HUB_CACHE", (fx.dir.path() / "hub").string()};
  // The local model server runs as a child process of the program, as in a real run.
  fx.app->states().machine.get()->processes = velto_platform::child_process::linux_process_spawner();
  ASSERT_TRUE(setup_hook(*fx.app));
  // This build cannot download the notes model: the user put its file in a folder of theirs and
  // adds it in Settings › Models, as the page does it: the folder dialog, the files shown, kept.
  const auto& entry = *velto_core::llm::local_model_entry("qwen3-5-4b-q4-k-m");
  const auto folder = fx.dir.path() / "home" / "models" / "notes";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(server.model_file(), folder / entry.file_name);
  fx.desk.chooser->choose(folder);
  const auto check = run(*fx.app, "choose_model_folder", R"({"modelId":"qwen3-5-4b-q4-k-m"})");
  ASSERT_NE(check.find(R"("files":[{"name":")" + entry.file_name + R"(","bytes":4,)"), std::string::npos) << check;
  // Kept as shown: the check's own record names the model, its folder and its files.
  ASSERT_EQ(run(*fx.app, "add_model_from_folder", check).rfind("error", 0), std::string::npos);
  // The runner takes it as on this computer, checked against what the user confirmed, and keeps it.
  auto notes_ready = [&] {
    auto state = fx.app->states().included_downloads;
    auto rows = state ? settings::included_downloads_snapshot(*state) : std::nullopt;
    return rows && std::any_of(rows->begin(), rows->end(), [](const settings::IncludedDownload& r) {
             return r.role == settings::IncludedRole::MeetingNotes && r.fetch.kind == settings::FetchState::Kind::Ready;
           });
  };
  ASSERT_TRUE(velto_base::testing::eventually(notes_ready));
  EXPECT_TRUE(std::filesystem::exists(folder / entry.file_name));

  auto store = meeting::open_meeting_store(*fx.app->states().meetings, *fx.app);
  ASSERT_TRUE(store) << store.error();
  ASSERT_NO_FATAL_FAILURE(add_meeting(**store));

  // As the meeting page's button asks for them.
  ASSERT_EQ(run(*fx.app, "regenerate_meeting_notes", R"({"meetingId":")" + std::string(kMeeting) + R"(","keepItems":false})"), "null");
  const auto report = report_after_pass(**store);
  ASSERT_TRUE(report);
  ASSERT_EQ((*(*store)->get_meeting(kMeeting))->notes, NotesState::Written);
  const auto notes = *(*store)->get_notes_record(kMeeting);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->model_id, "qwen3-5-4b-q4-k-m");
  EXPECT_FALSE(notes->title.empty());
  EXPECT_EQ(report->backend, velto_core::trace::NotesBackend::Local);
}

// Without a local model server nothing on this computer can write the notes: the meeting's row
// says the model is missing, and the notes' status and Home say what is missing and where it
// is put right.
TEST(LocalNotes, WithoutALocalServerTheUserLearnsWhatIsMissing) {
  testing::FakeApp fx;
  ASSERT_TRUE(setup_hook(*fx.app));
  auto store = meeting::open_meeting_store(*fx.app->states().meetings, *fx.app);
  ASSERT_TRUE(store) << store.error();
  ASSERT_NO_FATAL_FAILURE(add_meeting(**store));
  EXPECT_EQ(run(*fx.app, "get_attention_items", "null").find("meeting_notes_blocked"), std::string::npos);

  ASSERT_EQ(run(*fx.app, "regenerate_meeting_notes", R"({"meetingId":")" + std::string(kMeeting) + R"(","keepItems":false})"), "null");
  ASSERT_TRUE(report_after_pass(**store));
  EXPECT_EQ((*(*store)->get_meeting(kMeeting))->notes, NotesState::ModelMissing);
  const std::string why =
      "Meeting notes are set to be written on this computer, which has no on-device model server to write them. They can use your "
      "cleanup provider instead.";
  EXPECT_NE(run(*fx.app, "meeting_notes_model_status", "null").find(R"("blocker":{"sentence":")" + why + R"(","page":"meetings_settings"})"),
            std::string::npos);
  const auto items = run(*fx.app, "get_attention_items", "null");
  EXPECT_NE(items.find(R"({"kind":"meeting_notes_blocked","sentence":")" + why +
                       R"(","short":"Meeting notes can't be written","action":"Meeting settings","actionKind":"navigate","page":"meetings_settings")"),
            std::string::npos)
      << items;
}

}  // namespace
}  // namespace velto_app_lib::startup
