#include "velto_core/cleanup/cleanup_test_support.hpp"

namespace velto_core::cleanup::testing {

Task<Answer> ScriptedGateway::cleanup(std::string text, const ProviderConfig& p, std::chrono::milliseconds) {
  // Recorded before the answer is taken, in call order, so calls[1] is the second request.
  calls.emplace_back(p.name, text);
  co_return answers.next();
}

ScriptedGateway::Script& ScriptedGateway::Script::operator=(std::initializer_list<Answer> script) {
  answers_.assign(script);
  return *this;
}

// Needs an answer left in the script: front() on an empty deque is undefined behaviour.
Answer ScriptedGateway::Script::next() {
  Answer a = answers_.front();
  answers_.pop_front();
  return a;
}

FakeLocal::FakeLocal() : answer(response("x")) {}

Task<std::expected<CleanupResponse, CleanupFailureKind>> FakeLocal::cleanup_chat(std::string, LocalCleanupRequest,
                                                                                 std::chrono::milliseconds) {
  // Returns a copy, so the same answer serves every call until a test sets another.
  co_return answer;
}

std::string FakeLocal::status_model_id() { return "qwen-local"; }

std::optional<trace::ModelPlacement> FakeLocal::take_placement() { return trace::ModelPlacement{"qwen-local", "cpu"}; }

CleanupResponse response(std::string text, std::string model) {
  // Filled by position: cost 0.25, latency 40 ms, 10 tokens in and 12 out.
  return {std::move(text), std::move(model), "cleanup/v4", 0.25, 40, 10, 12};
}

// Blocks until the task ends, so a temporary backend passed as b lives long enough.
CleanupOutcome CleanupFixture::run(const CleanupBackend& b, std::string text) {
  return rt.block_on(b.clean(CleanupInput{std::move(text), "tid"}));
}

}  // namespace velto_core::cleanup::testing
