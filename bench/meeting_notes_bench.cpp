// A notes pass over a two-hour meeting (2,000 utterances) with every model call answered at
// once: what the pass itself costs (cleaning and numbering, token estimates and the plan,
// grounding) outside the model's time.
#include <benchmark/benchmark.h>

#include "velto_core/meeting/notes/model_runner.hpp"

namespace {

using namespace velto_core;
using namespace velto_core::meeting;

// Replies are chosen by prompt id alone, so the transcript, provider and prices passed in have no
// effect on the answer. Any id other than the two named ones falls through to the items reply.
class InstantGateway final : public llm::LlmGateway {
 public:
  llm::LlmResult cleanup(std::string_view, const llm::CleanupRequest&, std::stop_token) override { return std::unexpected(llm::LlmError::config("")); }
  llm::LlmResult coherence_pass() override { return std::unexpected(llm::LlmError::config("")); }
  llm::LlmResult complete(const llm::LlmRequest& r, const llm::ProviderConfig&, const llm::ModelPrices&, std::stop_token) override {
    llm::LlmResponse out;
    out.prompt_id = r.prompt_id;
    out.model = "bench";
    if (r.prompt_id == "meeting-chunk/v3") {
      out.text = R"({"key_points":["The team went through the launch plan and the budget"],"decisions":["Ship on Friday"]})";
    } else if (r.prompt_id == "meeting-summary/v4") {
      out.text = R"({"title":"Launch review","tldr":"Ship on Friday.","details":"The team went through the plan."})";
    } else {
      out.text = R"({"items":[{"text":"Send the deck by Friday","said_by":2,"assignee":"Speaker 1","evidence":[2,3],"due":"Friday"}]})";
    }
    return out;
  }
};

std::vector<store::Utterance> two_hours() {
  std::vector<store::Utterance> us;
  for (std::uint64_t i = 1; i <= 2000; ++i) {
    store::Utterance u;
    u.id = {"m", i};
    // Two in three utterances go to the system track: 1 and 2 are System, 3 is Microphone. System
    // rows rotate through the labels sys-0 to sys-3.
    u.track = i % 3 ? store::MeetingTrack::System : store::MeetingTrack::Microphone;
    u.attribution = i % 3 ? store::Attribution::attributed("sys-" + std::to_string(i % 4)) : store::Attribution::provisional(store::MeetingTrack::Microphone);
    // The deck sentence comes at 2, 52, 102 and so on up to 1952, 40 rows in all. Its filler and
    // doubled word give the cleaning something to remove.
    u.text = u.raw_text = i % 50 == 2 ? "Um, I'll send the the deck by Friday, okay?" : "So we went through the launch plan and, uh, the budget for the next quarter again";
    // Each utterance lasts 3 s and starts 3.6 s after the one before, leaving 600 ms of silence;
    // 2000 * 3600 ms makes the two hours.
    u.host_ms = {i * 3600, i * 3600 + 3000};
    us.push_back(std::move(u));
  }
  return us;
}

void BM_NotesPassOverheadTwoHours(benchmark::State& state) {
  const auto utterances = two_hours();
  for (auto _ : state) {
    // The settings are moved into the runner, so each iteration builds them afresh, and that small
    // setup is timed too.
    notes::ModelNotesRunnerSettings s;
    s.endpoint = notes::ProviderRoute{};
    s.gateway = std::make_shared<InstantGateway>();
    notes::ModelNotesRunner runner(std::move(s));
    auto answer = runner.run(utterances, {}, std::make_shared<std::atomic<bool>>(false));
    if (!answer) state.SkipWithError("the pass failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_NotesPassOverheadTwoHours)->Unit(benchmark::kMillisecond);

}  // namespace
