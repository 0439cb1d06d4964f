// The notes model calls: budgets, failure classification, the repair request, the local
// server's paths and the prompt's size, against the stand-in server.
#include "velto_core/meeting/notes/llm.hpp"

#include <gtest/gtest.h>

#include "velto_core/meeting/notes/standin_test_support.hpp"

namespace velto_core::meeting::notes {
namespace {

using testing::StandinServer;

ModelNotesRunnerSettings local_settings(const StandinServer& server) {
  ModelNotesRunnerSettings s;
  s.model_id = "local-notes-model";
  s.endpoint = LocalServerRoute{{}, server.runtime(), std::make_shared<velto_base::http::Session>()};
  s.gateway = std::make_shared<llm::ChatGateway>();
  return s;
}

MeetingPromptInput transcript(std::vector<std::string> lines) {
  MeetingPromptInput in;
  in.transcript_lines = std::move(lines);
  return in;
}

TEST(NotesCalls, BudgetsAndFailureTexts) {
  // All the bytes go in the system text and the user text is empty, so the budget's input is
  // exactly `bytes`.
  auto prompt_of = [](std::size_t bytes) { return MeetingPrompt{std::string(bytes, 'a'), "", nullptr, "v"}; };
  EXPECT_EQ(notes_call_budget(prompt_of(0)), 480'000u);
  EXPECT_EQ(notes_call_budget(prompt_of(4000)), 501'000u);
  // The division rounds down: 4003 / 4 is 1000, so the three extra bytes add nothing to 480,000 +
  // 21 × 1000.
  EXPECT_EQ(notes_call_budget(prompt_of(4003)), 501'000u);
  EXPECT_EQ(notes_call_budget(prompt_of(40000)), 690'000u);
  // 21 × 20,000 is 420,000, which brings the sum exactly to the 900,000 cap.
  EXPECT_EQ(notes_call_budget(prompt_of(80000)), 900'000u);
  // Neither half is enough alone: the phrase, matched in any letter case, counts with status 400
  // but not 500, and a 413 with an empty body does not count.
  EXPECT_TRUE(is_context_exceeded(400, "the MAXIMUM CONTEXT LENGTH is 4096"));
  EXPECT_FALSE(is_context_exceeded(500, "the MAXIMUM CONTEXT LENGTH is 4096"));
  EXPECT_FALSE(is_context_exceeded(413, ""));
  EXPECT_EQ(notes_failure_text(NotesFailure::schema_invalid("x"), true), "schema_invalid");
  EXPECT_EQ(notes_failure_text(NotesFailure::truncated(), false), "the meeting model's answer stopped at its reply cap");
  EXPECT_EQ(notes_failure_text(NotesFailure::failed("down", "request_failed"), false), "the meeting notes runtime would not serve: down");
  EXPECT_EQ(estimate_prompt_tokens(MeetingPrompt{"a", "b", nullptr, "v"}), 50u);
  // The estimate follows the request's size, and JSON escapes a newline and a control byte into
  // longer sequences, so two added characters cost four tokens.
  EXPECT_EQ(estimate_prompt_tokens(MeetingPrompt{"a\n", "b\x01", nullptr, "v"}), 54u);
  const auto repaired = repair_prompt(MeetingPrompt{"s", "u", nullptr, "v"}, "caf\xc3\xa9 <bad>\nline" + std::string(300, 'x'));
  // The detail loses its non-ASCII bytes, angle brackets and newline, then is cut to 200
  // characters: "caf badline" is 11, leaving room for 189 of the 300 x's.
  EXPECT_EQ(repaired.user, "u\n\nThe previous reply was not valid JSON for the schema: caf badline" + std::string(189, 'x') + ". Reply again.");
}

TEST(NotesCalls, AnswersAreReadStrictlyAndRepairedOnce) {
  // A bare array is accepted as the fields in order, and outer whitespace is ignored. A code
  // fence, an extra, missing or repeated key, trailing text and a blank answer are each refused.
  struct Case {
    const char* answer;
    bool ok;
  } cases[] = {
      {R"({"title":"T","tldr":"S","details":"D"})", true},
      {R"( ["T","S","D"] )", true},
      {"```json\n{\"title\":\"T\",\"tldr\":\"S\",\"details\":\"D\"}\n```", false},
      {R"({"title":"T","tldr":"S","details":"D","extra":1})", false},
      {R"({"title":"T","details":"D"})", false},
      {R"({"title":"T","title":"T","tldr":"S","details":"D"})", false},
      {R"({"title":"T","tldr":"S","details":"D"} x)", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_summary(c.answer).has_value(), c.ok) << c.answer;
  EXPECT_FALSE(read_summary(std::string(kMaxAnswerBytes + 1, ' ') + "x"));

  // The first reply is unusable and the repair request gets a good one, so the call succeeds while
  // the runner still counts the repair.
  StandinServer once("notes-invalid-once");
  ModelNotesRunner runner(local_settings(once));
  auto summary = request_summary(runner, transcript({"Me: we ship on Friday"}));
  ASSERT_TRUE(summary) << notes_failure_text(summary.error(), false);
  EXPECT_EQ(summary->answer.tldr, "we ship on Friday");
  EXPECT_EQ(summary->model, "local-notes-model");
  EXPECT_EQ(runner.usage().repairs, 1u);
  EXPECT_GT(runner.usage().tokens_in, 0u);

  // When the repaired reply does not fit either, the call gives up with SchemaInvalid, and the
  // repair count stays at one.
  StandinServer broken("notes-off-schema");
  ModelNotesRunner twice(local_settings(broken));
  // The literal is split because a hex escape takes every hex digit after it, and the 1 would
  // otherwise join \xa7.
  auto refused = request_action_items(twice, transcript({"\xc2\xa7" "1 Me: I'll send it"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().form, NotesFailure::Form::SchemaInvalid);
  EXPECT_EQ(twice.usage().repairs, 1u);
}

TEST(NotesCalls, FailuresOfTheRoute) {
  StandinServer failing("notes-5xx");
  ModelNotesRunner runner(local_settings(failing));
  auto failed = request_chunk_notes(runner, transcript({"Me: hi"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, "request_failed");
  // Repair is for answers that do not fit the schema; a failed request is returned without one.
  EXPECT_EQ(runner.usage().repairs, 0u);

  auto settings = local_settings(failing);
  // The session can be null here because the wait for readiness fails before any request is sent.
  settings.endpoint = LocalServerRoute{{}, failing.runtime(llm::local_runtime::LocalFailureKind::ReadyTimeout), nullptr};
  ModelNotesRunner not_ready(settings);
  auto waited = request_summary(not_ready, transcript({"Me: hi"}));
  ASSERT_FALSE(waited);
  // Equality covers every field, so `retry_after_ms` must be empty too.
  EXPECT_EQ(waited.error(), NotesFailure::failed("ready_timeout: the server would not start", "ready_timeout"));
}

TEST(NotesCalls, TheLocalServerCountsPromptTokens) {
  StandinServer server;
  ModelNotesRunner runner(local_settings(server));
  const auto input = transcript({"Me: we ship on Friday"});
  auto counted = count_prompt_tokens(runner, input, MeetingPromptKind::SummaryV4);
  ASSERT_TRUE(counted) << notes_failure_text(counted.error(), false);
  const auto prompt = llm::meeting_prompts::render_meeting_prompt(MeetingPromptKind::SummaryV4, input);
  // The stand-in's template wraps the two messages; one token for every four bytes.
  const std::size_t templated = prompt.system.size() + prompt.user.size() + std::string("<|system|>\n\n<|user|>\n\n<|assistant|>\n").size();
  // Adding 3 before dividing rounds up, so 9 bytes count as 3 tokens.
  EXPECT_EQ(*counted, (templated + 3) / 4);

  auto own = local_settings(server);
  own.endpoint = server.own_server_route();
  ModelNotesRunner provider(own);
  // On a provider route the count must equal the estimate made from the same rendered prompt.
  EXPECT_EQ(*count_prompt_tokens(provider, input, MeetingPromptKind::SummaryV4), estimate_prompt_tokens(prompt));

  LocalServerRoute route{{}, server.runtime(), nullptr};
  // The server refuses this body, and the failure's message carries the path and the HTTP status.
  auto missing = post_local_server_json(route, "/tokenize", R"({"text":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "/tokenize answered HTTP 400 Bad Request");
}

}  // namespace
}  // namespace velto_core::meeting::notes
