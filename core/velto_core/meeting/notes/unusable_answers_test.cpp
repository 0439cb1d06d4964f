// A notes pass against a chat provider on loopback that answers badly: whatever the answer, the
// meeting keeps the notes and action items it had, and the row says the pass failed and why.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/gateway_test_support.hpp"
#include "velto_core/llm/testing/provider_request.hpp"
#include "velto_core/meeting/notes/job.hpp"
#include "velto_core/meeting/notes/notes_test_support.hpp"
#include "velto_core/meeting/notes/summary.hpp"
#include "velto_core/meeting/store/database.hpp"

namespace velto_core::meeting::notes {
namespace {

using llm::testing::Mode;
using trace::NotesState;

constexpr std::string_view kMeeting = "01J00000000000000000000042";
constexpr std::string_view kSummary = R"({"title":"Launch review","tldr":"The launch moves a week.","details":"Budget agreed."})";

// The program's model runner of each pass, aimed at the provider on loopback.
class ProviderSource final : public NotesRunnerSource {
 public:
  ProviderSource(const llm::testing::ProviderServer& server, const velto_base::clock::Clock& clock) : server_(server), clock_(clock) {}
  std::uint32_t context_tokens = 16384;
  std::function<void(std::chrono::milliseconds)> retry_wait_started;
  ResolvedNotesRunner resolve(const store::MeetingRecord& row) override {
    ModelNotesRunnerSettings s;
    s.model_id = "gpt-5.6-luna";
    s.endpoint = ProviderRoute{llm::testing::hosted(server_, "gpt-5.6-luna"), {}, trace::NotesBackend::Cloud};
    s.gateway = gateway_;
    s.context_tokens = context_tokens;
    s.notes_scope_summary_only = row.notes_scope == store::NotesScope::SummaryOnly;
    s.clock = &clock_;
    s.retry_wait_started = retry_wait_started;
    return std::make_shared<ModelNotesRunner>(std::move(s));
  }

 private:
  const llm::testing::ProviderServer& server_;
  const velto_base::clock::Clock& clock_;
  std::shared_ptr<llm::ChatGateway> gateway_ = std::make_shared<llm::ChatGateway>();
};

class UnusableAnswers : public ::testing::Test {
 protected:
  UnusableAnswers() {
    store_ = *store::open_meeting_database(dir_.path() / "meetings");
    NotesJobParts parts;
    parts.store = store_;
    parts.runner_source = source_;
    parts.clock = &clock_;
    // The pass runs on the requesting thread, so each request returns with its pass done.
    parts.spawn = [](std::function<void()> body) -> std::expected<void, std::string> {
      body();
      return {};
    };
    job_ = NotesJob::create(std::move(parts));

    store::MeetingRecord row;
    row.id = std::string(kMeeting);
    row.state = store::MeetingState::complete();
    EXPECT_TRUE(store_->insert_meeting(row));
    std::vector<store::Utterance> lines;
    for (std::uint64_t i = 1; i <= 4; ++i) {
      auto u = testing::said(i, i % 2 ? "me" : "sys-1", i == 2 ? "I'll send the deck by Friday." : "We moved the launch by a week.");
      u.id.meeting_id = row.id;
      lines.push_back(std::move(u));
    }
    EXPECT_TRUE(store_->put_utterances(lines));
    // What an earlier pass wrote, and an item the user added.
    EXPECT_TRUE(store_->store_notes_and_items(row.id, notes_before_, {item_before_}));
  }

  // Asks for the meeting's notes again and gives the reason its report records.
  std::optional<std::string> pass(store::NotesScope scope = store::NotesScope::Full) {
    EXPECT_EQ(job_->request_notes_pass(kMeeting, scope, is_meeting_complete).kind, NotesRequestOutcome::Kind::Requested);
    return (*store_->get_meeting_traces(kMeeting))->notes->reason;
  }
  void expect_kept() {
    EXPECT_EQ(**store_->get_notes_record(kMeeting), notes_before_);
    EXPECT_EQ(*store_->list_action_items(kMeeting), std::vector<store::ActionItem>{item_before_});
    EXPECT_EQ((**store_->get_meeting(kMeeting)).notes, NotesState::Failed);
  }

  velto_base::testing::TempDir dir_;
  velto_base::clock::ManualClock clock_;
  llm::testing::ProviderServer server_;
  std::shared_ptr<ProviderSource> source_ = std::make_shared<ProviderSource>(server_, clock_);
  std::shared_ptr<store::MeetingDatabase> store_;
  std::shared_ptr<NotesJob> job_;
  const store::NotesRecord notes_before_{std::string(kMeeting), "Earlier notes", "What was said", "More", "meeting-summary/v4", "m", 5, 0};
  const store::ActionItem item_before_{std::string(kMeeting), 1, "Book the room", {}, {}, {}, {}, {}, store::ActionItemState::Confirmed, true};
};

TEST_F(UnusableAnswers, KeepTheNotesAndItemsAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* reason;
  } cases[] = {
      {"malformed JSON", [&] { server_.set_reply(R"({"title":"Launch review","tldr":)"); }, "schema_invalid"},
      {"off the schema", [&] { server_.set_reply(R"({"title":"T","tldr":"S","details":"D","mood":"good"})"); }, "schema_invalid"},
      {"a refusal sentence", [&] { server_.set_reply("I'm sorry, but I can't summarise this meeting."); }, "schema_invalid"},
      {"a refusal field", [&] { server_.set(Mode::Refusal); }, "refused"},
      {"cut at its length", [&] {
         server_.set_reply(std::string(kSummary));
         server_.set(Mode::CutOff);
       }, "truncated"},
      {"the content filter", [&] {
         server_.set_reply(std::string(kSummary));
         server_.set(Mode::ContentFilter);
       }, "refused"},
      {"a web page", [&] { server_.set(Mode::Html); }, "schema_invalid"},
      {"an empty body", [&] { server_.set(Mode::EmptyBody); }, "schema_invalid"},
      {"a server error", [&] { server_.set_status(500, R"({"error":"down"})"); }, "request_failed"},
      {"ten megabytes", [&] {
         server_.set_huge_bytes(10 * 1024 * 1024);
         server_.set(Mode::Huge);
       }, "answer_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set(Mode::Ok);
    c.arrange();
    EXPECT_EQ(pass(), c.reason);
    expect_kept();
  }
}

TEST_F(UnusableAnswers, ALimitedProviderIsAskedAgainWithinThePassBudget) {
  // Retry-After 0: asked again at once, and the pass lands.
  server_.set_reply(std::string(kSummary));
  server_.set_rate_limited(1, "0");
  EXPECT_EQ(pass(store::NotesScope::SummaryOnly), std::nullopt);
  EXPECT_EQ(server_.seen().count, 2);
  EXPECT_EQ((**store_->get_notes_record(kMeeting)).title, "Launch review");
  EXPECT_EQ(*store_->list_action_items(kMeeting), std::vector<store::ActionItem>{item_before_});

  // A wait past the pass's 45 minutes is not waited for: the pass fails at once and says so.
  ASSERT_TRUE(store_->store_notes_and_items(kMeeting, notes_before_, {item_before_}));
  server_.set_rate_limited(1, "7200");
  EXPECT_EQ(pass(), "rate_limited");
  EXPECT_EQ(server_.seen().count, 3);
  expect_kept();
}

// The provider's wait is measured on the pass's clock, like the pass's budget: the request goes
// again once that clock has moved past the wait, however little real time went by. The clock
// moves once the runner says its wait has begun, by the wait's length; a wait that followed real
// time would outlast the pass's whole budget on that clock.
TEST_F(UnusableAnswers, TheWaitALimitedProviderAsksForFollowsThePassClock) {
  server_.set_reply(std::string(kSummary));
  server_.set_rate_limited(1, "120");
  std::promise<std::chrono::milliseconds> waiting;
  source_->retry_wait_started = [&](std::chrono::milliseconds wait) { waiting.set_value(wait); };
  std::thread mover([&, begun = waiting.get_future()]() mutable {
    if (begun.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << "the runner never said its wait began";
      // Past the pass's budget, so that a pass still waiting ends.
      clock_.advance(std::chrono::hours(1));
      return;
    }
    const auto wait = begun.get();
    EXPECT_EQ(wait, std::chrono::seconds(120));
    EXPECT_EQ(server_.seen().count, 1);
    clock_.advance(wait);
    EXPECT_TRUE(velto_base::testing::eventually([&] { return server_.seen().count == 2; })) << "the retry waited for real time";
  });
  EXPECT_EQ(pass(store::NotesScope::SummaryOnly), std::nullopt);
  mover.join();
  EXPECT_EQ((**store_->get_notes_record(kMeeting)).title, "Launch review");
}

TEST_F(UnusableAnswers, AMeetingTooLongForTheModelsContextSaysSo) {
  server_.set_reply(std::string(kSummary));
  source_->context_tokens = 1200;
  EXPECT_EQ(pass(), "context_exceeded");
  EXPECT_EQ(server_.seen().count, 0);
  expect_kept();
}

}  // namespace
}  // namespace velto_core::meeting::notes
