/*
 * Tests the JSON forms of notes reports, meeting states and capabilities, and the reduced view of
 * a dictation record that usage needs. Each test begins with text that must be accepted, then
 * hands refused text with its exact message to expect_errors. Written output is compared as a
 * whole string or by its ending, so member order counts as well. The capability test also covers
 * the choice of a value from two counts.
 */
#include "velto_core/trace/notes_report.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/meeting_state.hpp"
#include "velto_core/trace/trace_test_support.hpp"
#include "velto_core/trace/usage_view.hpp"

namespace velto_core::trace {
namespace {

using testing::expect_errors;

// Has no braces, so a test can append members. It also opens the expected output below, which is
// why its members stand in written order.
const std::string kRequiredFields = "\"state\":\"written\",\"summary_written\":true,\"action_items\":2,\"wall_ms\":100";

TEST(NotesReport, ReadsWithDefaultsAndRefusesBadMembers) {
  const auto report = deserialize_meeting_notes_report("{" + kRequiredFields + ",\"backend\":null,\"extra\":[1]}");
  ASSERT_TRUE(report && *report);
  // The null backend and the unknown extra member change nothing: the members after the first four
  // keep their defaults.
  EXPECT_EQ(**report, (MeetingNotesReport{NotesState::Written, true, 2, 100}));
  // An absent backend read from null is left out again when written.
  EXPECT_EQ(serialize_meeting_notes_report(**report).value(),
            "{" + kRequiredFields +
                ",\"route\":null,\"resources\":null,\"model\":null,\"tokens_in\":0,\"tokens_out\":0,\"repairs\":0,"
                "\"context_present\":false,\"items_kept\":false}");

  MeetingNotesReport only_backend{NotesState::Failed};
  only_backend.backend = NotesBackend::OwnServer;
  // local_profile follows backend in the field table; being empty it is left out, which makes
  // backend the last member.
  EXPECT_TRUE(serialize_meeting_notes_report(only_backend).value().ends_with(
      "\"items_kept\":false,\"backend\":\"own_server\"}"));

  const auto read = [](const std::string& text) { return deserialize_meeting_notes_report(text); };
  // A name must match in full, so "local " with its trailing space is refused. The bare "parts"
  // fails because that route needs a count, and {"parts":{}} because the count itself is missing.
  // The six-element array ends before model, which an array has to supply although an object may
  // omit it.
  expect_errors(read, {
      {"{\"state\":\"written\",\"summary_written\":true,\"action_items\":2}", "missing field `wall_ms`"},
      {"{" + kRequiredFields + ",\"state\":\"failed\"}", "duplicate field `state`"},
      {"{\"state\":\"done\"}",
       "unknown variant `done`, expected one of `not_run`, `pending`, `writing`, `written`, `interrupted`, `failed`, "
       "`model_missing`, `memory_too_low`"},
      {"{" + kRequiredFields + ",\"backend\":\"local \"}",
       "unknown variant `local `, expected one of `local`, `cloud`, `own_server`"},
      {"{" + kRequiredFields + ",\"route\":{\"summary\":\"whole\"}}", "missing field `actions`"},
      {"{" + kRequiredFields + ",\"route\":{\"summary\":\"parts\",\"actions\":\"kept\"}}",
       "invalid type: unit variant, expected struct variant"},
      {"{" + kRequiredFields + ",\"route\":{\"summary\":{\"parts\":{}},\"actions\":\"kept\"}}", "missing field `parts`"},
      {"{" + kRequiredFields + ",\"route\":{\"summary\":\"whole\",\"actions\":\"all\"}}",
       "unknown variant `all`, expected one of `whole`, `filtered`, `kept`, `filtered_parts`"},
      {"{" + kRequiredFields + ",\"resources\":{\"phase\":\"notes\"}}", "missing field `wall_ms`"},
      {"[\"written\",true,2,100,null,null]", "invalid length 6, expected struct MeetingNotesReport with 15 elements"},
  });

  // The route is given as an array of summary and actions. [4] supplies the part count by
  // position, and the unknown x is skipped.
  const auto routed = deserialize_meeting_notes_report(
      "{" + kRequiredFields + ",\"route\":[{\"parts\":[4]},{\"filtered_parts\":{\"parts\":2,\"x\":0}}]}");
  ASSERT_TRUE(routed && *routed) << routed.error().text();
  EXPECT_EQ((*routed)->route->summary, (NotesRoute::Summary{NotesRoute::Summary::Kind::Parts, 4}));
  EXPECT_EQ((*routed)->route->actions, (NotesRoute::Actions{NotesRoute::Actions::Kind::FilteredParts, 2}));
}

TEST(MeetingState, NamesAndForms) {
  const std::string stopped = "{\"sealed\":{\"ends\":{\"completed\":{\"reason\":\"stopped\"}}}}";
  EXPECT_EQ(deserialize_meeting_state(stopped).value(),
            MeetingState::sealed(SealedEnd::completed(CompletionReason::Stopped)));
  EXPECT_EQ(serialize_meeting_state(MeetingState::sealed(SealedEnd::completed(CompletionReason::Stopped))), stopped);

  // "processing" is read as a second name for the recording state but written as "recording", so
  // this text does not come back unchanged.
  const auto processing = deserialize_meeting_state("\"processing\"");
  ASSERT_TRUE(processing);
  EXPECT_EQ(serialize_meeting_state(*processing), "\"recording\"");
  // A state without data may also come as an object with null content.
  EXPECT_EQ(deserialize_meeting_state("{\"complete\":null}").value(), MeetingState::complete());

  const auto stalled = MeetingState::interrupted(InterruptReason::asr_stalled(MeetingTrack::Microphone));
  EXPECT_EQ(serialize_meeting_state(stalled), "{\"interrupted\":{\"reason\":{\"asr_stalled\":{\"track\":\"microphone\"}}}}");
  EXPECT_EQ(deserialize_meeting_state(serialize_meeting_state(stalled)).value(), stalled);
  // Both levels use arrays: the outer one holds ends, the inner one the reason.
  EXPECT_EQ(deserialize_meeting_state("{\"sealed\":[{\"interrupted\":[\"system_sleep\"]}]}").value(),
            MeetingState::sealed(SealedEnd::interrupted(InterruptReason::of(InterruptReason::Kind::SystemSleep))));

  // A bare "sealed" and {"sealed":null} fail differently: the first has no content, the second has
  // content of the wrong type. app_crash is a valid interrupt reason, but a completed end has its
  // own shorter list.
  expect_errors(deserialize_meeting_state, {
      {"\"Recording\"",
       "unknown variant `Recording`, expected one of `processing`, `recording`, `sealed`, `complete`, `interrupted`"},
      {"\"sealed\"", "invalid type: unit variant, expected struct variant"},
      {"\"interrupted\"", "invalid type: unit variant, expected struct variant"},
      {"{\"sealed\":{}}", "missing field `ends`"},
      {"{\"sealed\":null}", "invalid type: null, expected struct variant MeetingState::Sealed"},
      {"{\"interrupted\":null}", "invalid type: null, expected struct variant MeetingState::Interrupted"},
      {"{\"sealed\":{\"ends\":\"completed\"}}", "invalid type: unit variant, expected struct variant"},
      {"{\"sealed\":{\"ends\":{\"done\":{}}}}", "unknown variant `done`, expected `completed` or `interrupted`"},
      {"{\"sealed\":{\"ends\":{\"completed\":{\"reason\":\"app_crash\"}}}}",
       "unknown variant `app_crash`, expected one of `stopped`, `duration_cap`, `system_sleep`"},
      {"{\"sealed\":{\"ends\":{\"completed\":{\"reason\":\"stopped\",\"reason\":\"stopped\"}}}}",
       "duplicate field `reason`"},
      {"null", "expected value"},
      {"3", "expected value"},
  });
  expect_errors(deserialize_sealed_end, {{"\"completed\"", "invalid type: unit variant, expected struct variant"}});
  EXPECT_EQ(deserialize_interrupt_reason("{\"asr_stalled\":[\"system\"]}").value(),
            InterruptReason::asr_stalled(MeetingTrack::System));
  // Takes the bare name, without JSON quotes.
  EXPECT_EQ(read_meeting_state_tag("processing").value(), MeetingState::Kind::Recording);
}

TEST(Capability, ReadersAndSampling) {
  EXPECT_EQ(deserialize_capability("\"both\"").value(), Capability::Both);
  // Surrounding white space is ignored, and the name may be the key of an object whose content is
  // null.
  EXPECT_EQ(deserialize_capability(" {\"unknown\":null} ").value(), Capability::Unknown);
  // null means no capability here, while the plain reader refuses it below.
  EXPECT_EQ(deserialize_optional_capability("null").value(), std::nullopt);
  EXPECT_EQ(deserialize_optional_capability("\"idle\"").value(), Capability::Idle);
  const std::string list = "expected one of `dictation`, `meeting`, `both`, `idle`, `unknown`";
  // An object must hold exactly one name, so {} and the object with two names are refused, and its
  // content must be null.
  expect_errors(deserialize_capability, {
      {"\"Both\"", "unknown variant `Both`, " + list},
      {"\"both \"", "unknown variant `both `, " + list},
      {"\"\"", "unknown variant ``, " + list},
      {"null", "expected value"},
      {"{\"meeting\":null,\"idle\":null}", "expected value"},
      {"{\"meeting\":true}", "invalid type: boolean `true`, expected unit"},
      {"{}", "expected value"},
      {"[\"idle\"]", "expected value"},
  });
  EXPECT_EQ(read_capability_name("meeting").value(), Capability::Meeting);
  // The first count is for dictation, the second for meetings. A count above zero marks that use
  // as active, so (1, 1) gives Both and (0, 0) gives Idle.
  EXPECT_EQ(sample_capability(1, 1), Capability::Both);
  EXPECT_EQ(sample_capability(2, 0), Capability::Dictation);
  EXPECT_EQ(sample_capability(0, 1), Capability::Meeting);
  EXPECT_EQ(sample_capability(0, 0), Capability::Idle);
}

TEST(UsageView, ReadsOnlyWhatTheUsageNeeds) {
  // Members outside the view are skipped without a type check, which is why text under asr does no
  // harm. The entries of attempts are counted without regard to their content, giving 2.
  const auto record = deserialize_usage_record(
      "{\"trace\":{\"outcome\":\"pasted\",\"words_dictated\":12,\"timings_ms\":{\"e2e\":2140,\"cleanup\":610,"
      "\"asr\":\"not even a number\"},\"cost\":{\"attempts\":[{\"provider\":1},{}],\"total_cost_usd\":null},"
      "\"engine\":7},\"raw_text\":\"hello\",\"inserted_at_unix_ms\":1}");
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->trace, (UsageTrace{DictationOutcome::Pasted, 12, {2140, 610}, {2}}));
  // outcome is the one member a trace must have. The array form may stop early too, as the next
  // check shows with two of four elements.
  EXPECT_EQ(deserialize_usage_trace("{\"outcome\":\"no_speech\"}").value(), UsageTrace{DictationOutcome::NoSpeech});
  EXPECT_EQ(deserialize_usage_trace("[\"failed\",3]").value(), (UsageTrace{DictationOutcome::Failed, 3}));
  EXPECT_EQ(deserialize_usage_trace("{\"outcome\":\"pasted\",\"cost\":[]}").value().cost.attempts, 0u);

  expect_errors(deserialize_usage_record, {
      {"{\"raw_text\":\"x\"}", "missing field `trace`"},
      {"[]", "invalid length 0, expected struct UsageRecord with 1 element"},
      {"{\"trace\":{}}", "missing field `outcome`"},
      {"{\"trace\":{\"outcome\":\"pasted\"},\"trace\":{}}", "duplicate field `trace`"},
      {"{\"trace\":{\"outcome\":\"pasted\"}} x", "trailing characters"},
  });
  // cost and timings_ms may be omitted, yet null is refused for either. Short arrays also differ
  // by type: [1] is too short for the timings, while [] was accepted as a cost above.
  expect_errors(deserialize_usage_trace, {
      {"[]", "invalid length 0, expected struct UsageTrace with 4 elements"},
      {"{\"outcome\":\"pasted\",\"cost\":null}", "invalid type: null, expected struct UsageCost"},
      {"{\"outcome\":\"pasted\",\"cost\":{\"attempts\":3}}", "invalid type: integer `3`, expected a sequence"},
      {"{\"outcome\":\"pasted\",\"timings_ms\":null}", "invalid type: null, expected struct UsageTimings"},
      {"{\"outcome\":\"pasted\",\"timings_ms\":[1]}", "invalid length 1, expected struct UsageTimings with 2 elements"},
      {"{\"outcome\":\"pasted\",\"words_dictated\":-1}", "invalid value: integer `-1`, expected u32"},
  });
}

}  // namespace
}  // namespace velto_core::trace
