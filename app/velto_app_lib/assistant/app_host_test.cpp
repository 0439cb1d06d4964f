// The tools through the application's own host: they read the one meeting store the meeting
// state holds, leave a running notes pass and a starting meeting's folder alone, stop reading
// once all data is being removed, name the user as the Markdown export does, and follow the
// access and sharing settings the program holds.
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/assistant/testing/assistant_rig.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/json/value.hpp"

namespace velto_app_lib::assistant {
namespace {

namespace fs = std::filesystem;
namespace store = velto_core::meeting::store;
namespace cfg = velto_core::config;

class AppHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& states = fx_.app->states();
    states.settings = settings::app_state_init(fx_.dir.path() / "data");
    fx_.start_services();
    ASSERT_TRUE(settings::change_settings(*states.settings, [](cfg::AppConfig& c) {
      c.meeting_assistant_access = cfg::MeetingAssistantAccess::ReadOnly;
      c.meeting_assistant_transcripts = true;
      c.user_name = "  Robin ";
    }));
    states.meetings = std::make_shared<meeting::MeetingState>();
    states.assistant = std::make_shared<AssistantState>();
    auto opened = meeting::open_meeting_store(*states.meetings, *fx_.app);
    ASSERT_TRUE(opened) << opened.error();
    shared_ = *opened;

    // A meeting whose notes are being written, with a line of the user's.
    store::MeetingRecord r;
    r.id = testing::meeting_id(1);
    r.started_at_unix_ms = 1'767'225'600'000;
    r.state = store::MeetingState::complete();
    r.notes = store::NotesState::Writing;
    r.retention = store::MeetingAudioRetention::UntilDeleted;
    ASSERT_TRUE(shared_->insert_meeting(r));
    store::Utterance u;
    u.id = {r.id, 0};
    u.track = store::MeetingTrack::Microphone;
    u.attribution = store::Attribution::provisional(u.track);
    u.text = u.raw_text = "Let us ship it on Friday.";
    u.samples = {0, 16'000};
    u.host_ms = {0, 1000};
    u.slots = store::slots_of(u.samples);
    ASSERT_TRUE(shared_->put_utterances({u}));
    // A meeting still starting: its folder is there before its row.
    starting_ = fx_.dir.path() / "data" / "meetings" / testing::meeting_id(2);
    fs::create_directories(starting_);
    std::ofstream(starting_ / "mic.pcm16") << "pcm";
  }

  ToolResult call(std::string_view tool, std::string_view args) {
    auto parsed = velto_base::json::parse(args);
    const ToolContext ctx{app_assistant_host(*fx_.app), fx_.app->states().assistant->gate, nullptr, 0, std::nullopt};
    auto r = call_tool(tool, &*parsed, ctx);
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : ToolResult{};
  }

  velto_app_lib::testing::FakeApp fx_;
  store::MeetingStoreHandle shared_;
  fs::path starting_;
};

TEST_F(AppHostTest, ToolsReadTheSharedStoreAndLeaveARunningNotesPassAlone) {
  const std::string get = R"({"meeting_id":")" + testing::meeting_id(1) + R"(","include_transcript":true})";
  const ToolResult meeting = call("velto_get_meeting", get);
  EXPECT_FALSE(meeting.is_error) << meeting.text;
  // The user by name, as the Markdown export of the same meeting has it.
  EXPECT_NE(meeting.text.find("Robin"), std::string::npos) << meeting.text;
  EXPECT_EQ(meeting.text.find("Me:"), std::string::npos) << meeting.text;
  const ToolResult page = call("velto_get_transcript", R"({"meeting_id":")" + testing::meeting_id(1) + R"("})");
  EXPECT_NE(page.text.find("Robin"), std::string::npos) << page.text;
  EXPECT_FALSE(call("velto_list_meetings", "{}").is_error);

  auto row = shared_->get_meeting(testing::meeting_id(1));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->notes, store::NotesState::Writing);
  EXPECT_TRUE(fs::exists(starting_ / "mic.pcm16"));
}

// The settings as the program holds them decide before any store is read: access off refuses
// every tool, read-only and read-write read alike, and a transcript kept back is refused while
// its meeting is still shown without its lines.
TEST_F(AppHostTest, TheAccessAndSharingSettingsDecideEveryCall) {
  struct Case {
    cfg::MeetingAssistantAccess access;
    bool transcripts;
    bool reads;
  };
  const Case cases[] = {
      {cfg::MeetingAssistantAccess::Off, true, false},      {cfg::MeetingAssistantAccess::Off, false, false},
      {cfg::MeetingAssistantAccess::ReadOnly, false, true}, {cfg::MeetingAssistantAccess::ReadWrite, false, true},
      {cfg::MeetingAssistantAccess::ReadWrite, true, true},
  };
  const std::string id = R"({"meeting_id":")" + testing::meeting_id(1) + R"(","include_transcript":true})";
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::change_settings(*fx_.app->states().settings, [&](cfg::AppConfig& config) {
      config.meeting_assistant_access = c.access;
      config.meeting_assistant_transcripts = c.transcripts;
    }));
    const std::string label = fmt::format("access {} transcripts {}", static_cast<int>(c.access), c.transcripts);
    const ToolResult list = call("velto_list_meetings", "{}");
    const ToolResult meeting = call("velto_get_meeting", id);
    const ToolResult page = call("velto_get_transcript", id);
    if (!c.reads) {
      for (const auto* r : {&list, &meeting, &page}) {
        EXPECT_TRUE(r->is_error) << label;
        EXPECT_EQ(r->text, "Assistant access is off in Velto.") << label;
      }
      continue;
    }
    EXPECT_FALSE(list.is_error) << label;
    EXPECT_NE(list.text.find(testing::meeting_id(1)), std::string::npos) << label;
    EXPECT_FALSE(meeting.is_error) << label;
    EXPECT_EQ(meeting.text.find("Let us ship it") != std::string::npos, c.transcripts) << label << meeting.text;
    EXPECT_EQ(page.is_error, !c.transcripts) << label;
    if (c.transcripts) {
      EXPECT_NE(page.text.find("Let us ship it"), std::string::npos) << label;
    } else {
      EXPECT_TRUE(meeting.text.ends_with("Transcripts are not shared with assistants.\n")) << label << meeting.text;
      EXPECT_EQ(page.text, "Transcripts are not shared with assistants. A person can turn this on in Velto.") << label;
    }
  }
}

TEST_F(AppHostTest, OnceAllDataIsBeingRemovedNoToolOpensAStoreAgain) {
  EXPECT_FALSE(call("velto_list_meetings", "{}").is_error);
  auto& meetings = *fx_.app->states().meetings;
  {
    // What the removal does on the meeting side before it deletes the folder.
    velto_base::sync::LockGuard lock(meetings.lock);
    meetings.removing_data = true;
    meetings.meeting_store.reset();
  }
  shared_.reset();
  const fs::path folder = fx_.dir.path() / "data" / "meetings";
  fs::remove_all(folder);
  const ToolResult refused = call("velto_list_meetings", "{}");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "Velto could not read its meetings. Try again.");
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace velto_app_lib::assistant
