// Meeting notes on this computer: a started application whose user set up their own
// llama-server (the stand-in in its place) writes a meeting's notes with the profile's notes
// model on the local model server that dictation cleanup uses.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_app_lib::startup {
namespace {

namespace mstore = velto_core::meeting::store;
using velto_core::trace::NotesState;

constexpr std::string_view kMeeting = "01J00000000000000000000077";

TEST(LocalNotes, AMeetingsNotesAreWrittenOnTheUsersOwnLocalModelServer) {
  const dictation::testing::LocalServerStandin server;
  testing::FakeApp fx;
  // The local model server runs as a child process of the program, as in a real run.
  fx.app->states().machine.get()->processes = velto_platform::child_process::linux_process_spawner();
  ASSERT_TRUE(setup_hook(*fx.app));
  const velto_base::testing::ScopedEnv cache{"HF_HUB_CACHE", (fx.dir.path() / "hub").string()};
  ASSERT_TRUE(server.place_in_model_cache(*velto_core::llm::local_model_entry("qwen3-5-4b-q4-k-m")));

  auto store = meeting::open_meeting_store(*fx.app->states().meetings, *fx.app);
  ASSERT_TRUE(store) << store.error();
  mstore::MeetingRecord row;
  row.id = std::string(kMeeting);
  row.state = mstore::MeetingState::complete();
  ASSERT_TRUE((*store)->insert_meeting(row));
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
  ASSERT_TRUE((*store)->put_utterances(lines));

  // As the meeting page's button asks for them.
  const auto commands = application_commands();
  auto args = velto_base::json::parse(R"({"meetingId":")" + std::string(kMeeting) + R"(","keepItems":false})");
  auto asked = commands.run(*fx.app, "regenerate_meeting_notes", *args);
  ASSERT_TRUE(asked) << asked.error();
  // The pass's report is its last word.
  auto report_of = [&] {
    auto traces = (*store)->get_meeting_traces(kMeeting);
    return traces && *traces ? (*traces)->notes : std::nullopt;
  };
  for (int i = 0; i < 6000 && !report_of(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ((*(*store)->get_meeting(kMeeting))->notes, NotesState::Written);
  const auto notes = *(*store)->get_notes_record(kMeeting);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->model_id, "qwen3-5-4b-q4-k-m");
  EXPECT_FALSE(notes->title.empty());
  const auto report = report_of();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->backend, velto_core::trace::NotesBackend::Local);
}

}  // namespace
}  // namespace velto_app_lib::startup
