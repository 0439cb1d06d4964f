// The notes pass: its routes by token counts, the requests under the budget and the watch,
// unusable answers, and the whole pass against the stand-in server.
#include "velto_core/meeting/notes/summary.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/notes/notes_test_support.hpp"
#include "velto_core/meeting/notes/standin_test_support.hpp"

namespace velto_core::meeting::notes {
namespace {

using testing::said;

// Answers every call by its template, and counts the calls of each.
class ScriptedGateway final : public llm::LlmGateway {
 public:
  // Must be set before the first request, as complete calls it without a check.
  std::function<llm::LlmResult(const llm::LlmRequest&, std::stop_token)> answer;
  // The pass is expected to use complete alone, so the gateway's other two calls just fail.
  llm::LlmResult cleanup(std::string_view, const llm::CleanupRequest&, std::stop_token) override { return std::unexpected(llm::LlmError::config("")); }
  llm::LlmResult coherence_pass() override { return std::unexpected(llm::LlmError::config("")); }
  llm::LlmResult complete(const llm::LlmRequest& request, const llm::ProviderConfig&, const llm::ModelPrices&, std::stop_token stop) override {
    {
      // The lock covers only the record. The answer runs outside it because a test may block there
      // until it is stopped.
      std::lock_guard lk(mu);
      calls.emplace_back(request.prompt_id);
    }
    return answer(request, stop);
  }
  // Returns a copy made under the lock, since complete can run on the worker thread that watched
  // starts.
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

llm::LlmResponse reply(std::string text, std::string_view id) {
  llm::LlmResponse r;
  r.text = std::move(text);
  r.model = "served";
  r.prompt_id = id;
  // Fixed counts make the usage predictable: two requests add up to 20 tokens in and 10 out.
  r.tokens_in = 10;
  r.tokens_out = 5;
  return r;
}

llm::LlmResult good_answers(const llm::LlmRequest& r, std::stop_token) {
  if (r.prompt_id == "meeting-chunk/v3") return reply(R"({"key_points":["a point"],"decisions":[]})", r.prompt_id);
  if (r.prompt_id == "meeting-summary/v4") return reply(R"({"title":"T","tldr":"S","details":"D"})", r.prompt_id);
  return reply(R"({"items":[{"text":"Send the deck","said_by":2,"assignee":"Speaker 1","evidence":[2],"due":null}]})", r.prompt_id);
}

std::vector<store::Utterance> spoken_meeting(std::size_t lines = 4) {
  std::vector<store::Utterance> us;
  for (std::uint64_t i = 1; i <= lines; ++i) {
    us.push_back(said(i, i % 2 ? "me" : "sys-1", i == 2 ? "I'll send the deck by Friday." : "We talked about the launch plan and the budget " + std::to_string(i)));
  }
  return us;
}

// The settings point back into this object for the clock and the progress list, so it must outlive
// the runner and stay where it is.
struct Pass {
  std::shared_ptr<ScriptedGateway> gateway = std::make_shared<ScriptedGateway>();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
  velto_base::clock::ManualClock clock;
  Pass() { gateway->answer = good_answers; }
  ModelNotesRunnerSettings settings() {
    ModelNotesRunnerSettings s;
    // A provider route, so the requests take the watched path with its worker thread.
    s.endpoint = ProviderRoute{};
    s.gateway = gateway;
    s.clock = &clock;
    s.progress = [this](std::uint32_t started, std::uint32_t planned) { progress.emplace_back(started, planned); };
    return s;
  }
};

TEST(NotesPass, SplitsLinesByEstimatedTokens) {
  // With the extra 1 per line the weights are 10, 20, 30 and 40. They sum to 100, so with a total
  // of 100 each estimate equals its weight.
  const std::vector<std::string> lines = {std::string(9, 'a'), std::string(19, 'b'), std::string(29, 'c'), std::string(39, 'd')};
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(split_lines_by_tokens(lines, 100, 60), (R{{0, 3}, {3, 4}}));
  // Three parts give a target of 34. The third line would bring 30 to 60, over 45, so the range
  // closes before it, and the fourth is cut off from the third in the same way.
  EXPECT_EQ(split_lines_by_tokens(lines, 100, 45), (R{{0, 2}, {2, 3}, {3, 4}}));
  // With no budget each line becomes its own range, and no line is lost.
  EXPECT_EQ(split_lines_by_tokens(lines, 100, 0), (R{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // A total of 0 still counts each line as 1, and those 4 fit one part.
  EXPECT_EQ(split_lines_by_tokens(lines, 0, 100), (R{{0, 4}}));
  EXPECT_TRUE(split_lines_by_tokens({}, 10, 10).empty());
  // The carriage return and the line feed each turn into a space, hence the two spaces; the empty
  // decisions list gives no heading.
  EXPECT_EQ(render_part_notes(ChunkNotes{{"a\r\nb"}, {}}), (std::vector<std::string>{"Key points:", "- a  b"}));
  EXPECT_TRUE(render_part_notes(ChunkNotes{}).empty());
}

TEST(NotesPass, AWholeMeetingInOneRequestEach) {
  Pass p;
  ModelNotesRunner runner(p.settings());
  auto answer = runner.run(spoken_meeting(), {}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(answer) << notes_failure_text(answer.error(), false);
  EXPECT_EQ(answer->route, (trace::NotesRoute{{trace::NotesRoute::Summary::Kind::Whole, 0}, {trace::NotesRoute::Actions::Kind::Whole, 0}}));
  EXPECT_EQ(answer->summary, (NotesSummary{"T", "S", "D", "meeting-summary/v4", "served"}));
  ASSERT_EQ(answer->action_drafts.size(), 1u);
  // Two requests, each reported before it is counted.
  EXPECT_EQ(p.progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {1, 2}}));
  EXPECT_EQ(answer->usage, (NotesPassUsage{20, 10, 0}));
}

TEST(NotesPass, ALongMeetingInPartsWithAMerge) {
  Pass p;
  auto s = p.settings();
  // Room for a part of the transcript, not for all of it.
  s.context_tokens = 4200;
  ModelNotesRunner runner(s);
  auto answer = runner.run(spoken_meeting(120), {}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(answer) << notes_failure_text(answer.error(), false);
  EXPECT_EQ(answer->route.summary.kind, trace::NotesRoute::Summary::Kind::Parts);
  // The numbered transcript does not fit either, but its filtered lines fit one request.
  EXPECT_EQ(answer->route.actions.kind, trace::NotesRoute::Actions::Kind::Filtered);
  const std::uint32_t parts = static_cast<std::uint32_t>(answer->route.summary.parts);
  ASSERT_GT(parts, 1u);
  // One report for each part, one for the merge and one for the single action request.
  ASSERT_EQ(p.progress.size(), parts + 2);
  for (std::uint32_t i = 0; i < parts + 2; ++i) EXPECT_EQ(p.progress[i], std::make_pair(i, parts + 2));
  EXPECT_TRUE(answer->summary);

  // A part that answers nothing usable ends the pass with its reason: no part after it, no merge
  // and no action items are asked for, so the meeting keeps what it had.
  Pass q;
  auto qs = q.settings();
  qs.context_tokens = 4200;
  // Only the part requests are spoilt, so a merge or an action request sent by mistake would
  // succeed and show up in the list of calls.
  q.gateway->answer = [](const llm::LlmRequest& r, std::stop_token t) -> llm::LlmResult {
    if (r.prompt_id == "meeting-chunk/v3") return reply("not json", r.prompt_id);
    return good_answers(r, t);
  };
  velto_base::logging::CaptureSink logs;
  ModelNotesRunner broken(qs);
  auto partial = broken.run(spoken_meeting(120), {}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(partial);
  EXPECT_EQ(notes_failure_text(partial.error(), true), "schema_invalid");
  // One report but two calls below: the repair belongs to the same planned request, so it does not
  // pass through prelude again.
  EXPECT_EQ(q.progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, parts + 2}}));
  EXPECT_EQ(q.gateway->seen(), (std::vector<std::string>{"meeting-chunk/v3", "meeting-chunk/v3"}));
  EXPECT_TRUE(broken.route());
  EXPECT_EQ(broken.usage().repairs, 1u);
  const auto warned = logs.find("a notes call answered nothing usable");
  // The warning comes once, for the request as a whole, and not for the first answer and its
  // repair separately.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("reason"), "schema_invalid");
}

TEST(NotesPass, KeptItemsMakeNoActionsRequest) {
  Pass p;
  auto s = p.settings();
  s.notes_scope_summary_only = true;
  ModelNotesRunner runner(s);
  auto answer = runner.run(spoken_meeting(), {}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->route.actions.kind, trace::NotesRoute::Actions::Kind::Kept);
  EXPECT_TRUE(answer->action_drafts.empty());
  // The summary is the only planned request, so the total is 1.
  EXPECT_EQ(p.progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}}));
}

TEST(NotesPass, TheBudgetAndACaptureStartStopThePass) {
  {
    Pass p;
    ModelNotesRunner runner(p.settings());
    // The flag is set before the run, so the check at the top of run ends it: no route is recorded
    // and the gateway is never called.
    auto r = runner.run(spoken_meeting(), {}, std::make_shared<std::atomic<bool>>(true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), NotesFailure::failed("the notes pass was cancelled: a capture started", "cancelled"));
    EXPECT_FALSE(runner.route());
    EXPECT_TRUE(p.gateway->seen().empty());
  }
  {
    // The clock passes the 45 minutes while the first request is about to start.
    Pass p;
    auto s = p.settings();
    // Progress runs after prelude's check, so the 46 minutes are first noticed by the check in
    // watched. The route was recorded by then.
    s.progress = [&](std::uint32_t, std::uint32_t) { p.clock.advance(std::chrono::minutes(46)); };
    ModelNotesRunner runner(s);
    auto r = runner.run(spoken_meeting(), {}, std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "budget_exhausted");
    EXPECT_TRUE(runner.route());
  }
  {
    // A capture starts while a provider request is in flight: the watch abandons it.
    Pass p;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    p.gateway->answer = [&](const llm::LlmRequest& r, std::stop_token stop) -> llm::LlmResult {
      // Set from inside the call, on the worker thread, so the pass can only notice it while this
      // request is in flight.
      cancel->store(true);
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lk(m);
      // Only the stop token can end this wait, so the test would hang if the watch did not abandon
      // the call. The reply after it is thrown away.
      cv.wait(lk, stop, [] { return false; });
      return reply("{}", r.prompt_id);
    };
    ModelNotesRunner runner(p.settings());
    auto r = runner.run(spoken_meeting(), {}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "cancelled");
  }
}

TEST(NotesPass, AFailedRequestEndsThePassAndKeepsItsRoute) {
  Pass p;
  // The failure comes from the request itself, not from an unusable answer, and after planning, so
  // the route is still there.
  p.gateway->answer = [](const llm::LlmRequest&, std::stop_token) -> llm::LlmResult { return std::unexpected(llm::LlmError::http(503, "busy")); };
  ModelNotesRunner runner(p.settings());
  auto r = runner.run(spoken_meeting(), {}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "request_failed");
  EXPECT_TRUE(runner.route());
}

TEST(NotesPass, TheWholePassAgainstTheStandInServer) {
  // Declared before the runner, so it is destroyed after it and the server lives through the whole
  // pass.
  testing::StandinServer server;
  ModelNotesRunnerSettings s;
  s.model_id = "local-model";
  // With the local route the requests run directly on the test's thread, without the watch.
  s.endpoint = LocalServerRoute{{}, server.runtime(), std::make_shared<velto_base::http::Session>()};
  s.gateway = std::make_shared<llm::ChatGateway>();
  ModelNotesRunner runner(s);
  auto answer = runner.run(spoken_meeting(), {}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(answer) << notes_failure_text(answer.error(), false);
  ASSERT_TRUE(answer->summary);
  // The summary names the configured model id, not the alias the server was started with.
  EXPECT_EQ(answer->summary->model_id, "local-model");
  ASSERT_EQ(answer->action_drafts.size(), 1u);
  EXPECT_EQ(answer->action_drafts[0].draft.said_by, 2u);
  EXPECT_EQ(answer->action_drafts[0].draft.assignee, "Speaker 1");
  EXPECT_EQ(runner.backend(), trace::NotesBackend::Local);
}

}  // namespace
}  // namespace velto_core::meeting::notes
