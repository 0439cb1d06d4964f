// Golden JSON of every record the interface receives: member order, nulls present, names of
// closed sets, and whole floats in their shortest form.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/records/app_views.hpp"
#include "velto_app_lib/records/meeting_views.hpp"
#include "velto_app_lib/records/model_views.hpp"
#include "velto_app_lib/usage/usage_summary.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_core/llm/endpoint_probe.hpp"
#include "velto_base/testing/record_text.hpp"

namespace velto_app_lib::records {
namespace {

using velto_base::testing::record_text;

TEST(InterfaceRecords, MeetingViewsWriteEveryMemberInOrder) {
  // The four empty optionals (end, interruption, title and project) must come out as null, while
  // the empty tag list must come out as [] instead.
  MeetingListItem item{"m1", 1000, std::nullopt, 5000, MeetingListState::Complete, std::nullopt, NotesState::Written,
                       {TrackKind::Microphone, TrackKind::Loopback}, 12, 2, std::nullopt, "Notes", 1, std::nullopt, {},
                       true};
  EXPECT_EQ(record_text(item),
            R"({"id":"m1","startedAtUnixMs":1000,"endedAtUnixMs":null,"durationMs":5000,"state":"complete",)"
            R"("interruption":null,"notes":"written","tracks":["microphone","loopback"],"utteranceCount":12,)"
            R"("speakerCount":2,"title":null,"notesTitle":"Notes","openActionItems":1,"project":null,"tags":[],)"
            R"("wordsGivable":true})");
  // The quotes inside the text are there to pin the escaping: each one must reach the output with
  // a backslash before it.
  UtteranceView u{"u1", TrackKind::Loopback, 10, 20, "sys-1", false, true, std::nullopt, "Ann", 3, "hi \"there\""};
  // The event wraps the view: "kind" tells which view it holds, and the view itself sits under
  // "row" for an utterance.
  EXPECT_EQ(record_text(MeetingTranscriptEvent::of(u)),
            R"({"kind":"utterance","row":{"id":"u1","track":"loopback","atMs":10,"durationMs":20,"label":"sys-1",)"
            R"("provisional":false,"partial":true,"displayName":null,"linkName":"Ann","revision":3,"text":"hi \"there\""}})");
  // A gap sits under "gap" instead of "row". The inner "kind" is the gap's own and has nothing to
  // do with the event's tag outside it.
  GapView g{TrackKind::Loopback, GapKind::Paused, 7, 8, GapRepair::PartlyRepaired};
  EXPECT_EQ(record_text(MeetingTranscriptEvent::of(g)),
            R"({"kind":"gap","gap":{"track":"loopback","kind":"paused","atMs":7,"lengthMs":8,"repair":"partly_repaired"}})");
  EXPECT_EQ(record_text(MeetingContextView{"ctx", true, 300, 2000}), R"({"text":"ctx","changed":true,"wordLimit":300,"charLimit":2000})");
  // The display name and the linked name are separate members, so one can be null while the other
  // is filled.
  EXPECT_EQ(record_text(SpeakerView{4, "sys-2", SpeakerBand::Suggested, std::nullopt, "Bo", "p9", 6, false, 1}),
            R"({"localId":4,"label":"sys-2","band":"suggested","displayName":null,"linkName":"Bo","linkPersonId":"p9",)"
            R"("turns":6,"remembered":false,"voiceprints":1})");
  EXPECT_EQ(record_text(SavedVoiceView{"p1", "Cy", 2, 99}), R"({"personId":"p1","name":"Cy","voiceprints":2,"lastSeenUnixMs":99})");
  // The five {} arguments are empty optionals, and each of them still appears in the output as
  // null.
  EXPECT_EQ(record_text(ActionItemView{"a1", "Send it", {}, {}, {}, "Dee", {}, {}, ActionItemState::Confirmed}),
            R"({"id":"a1","text":"Send it","saidBy":null,"saidByUtteranceId":null,"saidByAtMs":null,"assignee":"Dee",)"
            R"("due":null,"flagged":null,"state":"confirmed"})");
  EXPECT_EQ(record_text(InviteChoice{std::nullopt, "Sync", {"A", "B"}}), R"({"choiceId":null,"title":"Sync","names":["A","B"]})");
}

TEST(InterfaceRecords, AttentionPermissionAndNoSoundRecords) {
  // With no fixes to offer the member stays, as an empty list.
  EXPECT_EQ(record_text(PermissionReport{PermissionState::GrantedNoDevice, "No microphone", "Plug one in.", {}}),
            R"({"state":"granted_no_device","headline":"No microphone","detail":"Plug one in.","fixes":[]})");
  // The two choice types are spelled differently: fixes in camel case, as in "openSettings", and
  // states with underscores, as in "granted_no_device" above.
  EXPECT_EQ(record_text(PermissionReport{PermissionState::Denied, "h", "d", {PermissionFix::OpenSettings, PermissionFix::TestAgain}}),
            R"({"state":"denied","headline":"h","detail":"d","fixes":["openSettings","testAgain"]})");
  namespace at = attention;
  // The calls pass neither an action kind nor a notice flag, so the expected text also pins what
  // attention_item_new works out for these three kinds. The first item has no target and must show
  // null.
  const std::vector<at::AttentionItem> items = {
      at::attention_item_new(at::AttentionKind::TryFirstDictation, "Try it.", "Try", "Open", AppPage::Home, std::nullopt),
      at::attention_item_new(at::AttentionKind::IncludedModelFailed, "Failed.", "Fail", "Retry", AppPage::SettingsModels, "m"),
      at::attention_item_new(at::AttentionKind::IncludedModelFetching, "Getting.", "Get", "See", AppPage::SettingsModels, "m"),
  };
  // Every kind but a model still being fetched gives a tray notice.
  EXPECT_EQ(record_text(items),
            R"([{"kind":"try_first_dictation","sentence":"Try it.","short":"Try","action":"Open",)"
            R"("actionKind":"open_setup_at_try","page":"home","target":null,"notice":true},)"
            R"({"kind":"included_model_failed","sentence":"Failed.","short":"Fail","action":"Retry",)"
            R"("actionKind":"retry_downloads","page":"settings_models","target":"m","notice":true},)"
            R"({"kind":"included_model_fetching","sentence":"Getting.","short":"Get","action":"See",)"
            R"("actionKind":"navigate","page":"settings_models","target":"m","notice":false}])");
  EXPECT_EQ(record_text(std::vector<at::AttentionItem>{}), "[]");
  // Checks the name alone, without a record around it.
  EXPECT_EQ(choice_name(AppPage::MeetingsPast), "meetings_past");
  using overlay::DictationStatePayload;
  // The flag picks the trigger: false gives "chord" and true gives "hold". With no notice passed,
  // "noSound" is left out altogether, unlike the optional members above that are written as null.
  EXPECT_EQ(record_text(DictationStatePayload::recording(9, false)),
            R"({"stage":"recording","startedAtMs":9,"trigger":"chord"})");
  // The notice's numbers are told apart by position: 5 is the deadline and 2 the epoch.
  EXPECT_EQ(record_text(DictationStatePayload::recording(9, true, overlay::NoSoundNotice{overlay::NoSoundReason::NoSignal, 5, 2, true})),
            R"({"stage":"recording","startedAtMs":9,"trigger":"hold",)"
            R"("noSound":{"reason":"no_signal","deadlineMs":5,"epoch":2,"canClick":true}})");
}

TEST(InterfaceRecords, UsageAndCreditMembers) {
  // Only climb and busiest_hour are set; the zeros, nulls and the empty week in the expected text
  // come from the defaults of the struct.
  usage::UsageSummary figures;
  figures.climb = {usage::DayWords{86400000, 12}};
  // The pair has no member names of its own, so the writer must supply them: 7 becomes "hour" and
  // 3 becomes "dictations".
  figures.busiest_hour = std::pair<std::uint8_t, std::uint32_t>{7, 3};
  // Only a stretch of the summary is compared, by search. Inside that stretch the order still
  // counts, and the whole text is printed when the search fails.
  const auto summary = record_text(figures);
  EXPECT_NE(summary.find(R"("lifetime":{"dictations":0,"words":0,"meetings":0},"week":[],)"
                         R"("climb":[{"dayUnixMs":86400000,"words":12}],"speechToTextMs":null,"cleanupMs":null,)"
                         R"("everythingLocal":false,"biggestDay":null,"longestRun":null,)"
                         R"("busiestHour":{"hour":7,"dictations":3},"longestMeeting":null,)"),
            std::string::npos)
      << summary;
  // A list of one record must keep its brackets.
  EXPECT_EQ(record_text(std::vector{CreditView{"n", "j", "MIT", "MIT", "text"}}),
            R"([{"name":"n","job":"j","license":"MIT","licenseShort":"MIT","text":"text"}])");
}

TEST(InterfaceRecords, ModelAssistantAndOwnServerRecords) {
  // Members not set below keep their defaults, and the expected text relies on them, for example
  // "size":"small" and "backend":null.
  LocalModelView model;
  model.model_id = "glimra-2b";
  model.display_name = "Glimra 2B";
  model.license = "Apache-2.0";
  model.download_bytes = 1500000000;
  // The first figure is the GPU's and the second the CPU's, so a model with no GPU figure shows
  // null beside 2048.
  model.memory = {std::nullopt, 2048};
  EXPECT_EQ("{\"m\":" + record_text(model) + "}",
            R"({"m":{"size":"small","recommended":false,"modelId":"glimra-2b","displayName":"Glimra 2B","license":"Apache-2.0",)"
            R"("downloadBytes":1500000000,"installed":false,"installedBytes":null,"memory":{"gpuMb":null,"cpuMb":2048},)"
            R"("backend":null,"runtimeInstalled":false,"included":false,"inUse":false}})");
  // Once a backend is set, the null seen above turns into an object whose own empty optionals are
  // still written as null.
  model.backend = ModelBackend{"cpu", false, std::nullopt, std::nullopt, 900};
  EXPECT_NE(record_text(model).find(R"("backend":{"id":"cpu","isGpu":false,"device":null,"deviceTotalMib":null,"memoryMb":900})"),
            std::string::npos);

  // An unreadable state carries its error and file along; compare the connected state below.
  AssistantConnectionView view{AssistantClient::VsCode, "VS Code", ClientState{ClientConnectionState::Unreadable, "bad", "/x.json"},
                               {ClientActionView{AssistantAction::Repair, true}}, ClientSnippet{"vs_code", "mcp.json", "{}"}};
  EXPECT_EQ(record_text(view), R"({"client":"vs_code","name":"VS Code","state":{"state":"unreadable","error":"bad","file":"/x.json"},)"
                        R"("actions":[{"action":"repair","confirm":true}],"snippet":{"client":"vs_code","place":"mcp.json","text":"{}"}})");
  // The two strings are set on purpose in a state that has no use for them: the state object must
  // close right after "connected". Clearing the actions must leave [].
  view.state = {ClientConnectionState::Connected, "ignored", "ignored"};
  view.actions.clear();
  EXPECT_NE(record_text(view).find(R"("state":{"state":"connected"},"actions":[])"), std::string::npos);

  using S = OwnServerVerifyResult::State;
  // Each state writes only the member that belongs to it: a latency for Ok, a failure kind for
  // Failed.
  EXPECT_EQ(record_text(OwnServerVerifyResult{S::Ok, 42, {}}), R"({"state":"ok","latencyMs":42})");
  EXPECT_EQ(record_text(OwnServerVerifyResult{S::Failed, 0, OwnServerProbeFailure::ModelNotFound}), R"({"state":"failed","kind":"modelNotFound"})");
  // The 9 must not show up, since a skipped check has no latency to report.
  EXPECT_EQ(record_text(OwnServerVerifyResult{S::Skipped, 9, {}}), R"({"state":"skipped"})");
  EXPECT_EQ(record_text(OwnServerVerifyResult{S::Failed, 0, OwnServerProbeFailure::PlainHttpKeyWithheld}),
            R"({"state":"failed","kind":"plainHttpKeyWithheld"})");
  // The writer appends to a plain string, and its flag says whether this is the first member: true
  // writes no comma, false puts one in front. The brace is opened by hand and left open, because
  // only the members are under test.
  std::string file = "{";
  write_compute_backend(file, true, ComputeBackend::Vulkan);
  write_compute_backend(file, false, ComputeBackend::Rocm);
  EXPECT_EQ(file, R"({"backend":"vulkan","backend":"rocm")");
}

}  // namespace
}  // namespace velto_app_lib::records
