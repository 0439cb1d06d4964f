// The end-to-end test's cleanup gateway: a coroutine, compiled apart from the test's world.
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/pipeline_runner/e2e_test_support.hpp"

namespace velto_core::pipeline_runner::testing {

namespace {

// A cleanup that capitalises the first letter, as a model would.
class CapitalisingGateway final : public cleanup::CleanupGateway {
 public:
  [[nodiscard]] velto_base::async::Task<std::expected<cleanup::CleanupResponse, cleanup::LlmError>> cleanup(
      std::string text, const cleanup::ProviderConfig&, std::chrono::milliseconds) override {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    co_return cleanup::CleanupResponse{text, "fake-llm", "cleanup/v4", 0.001, 12, 20, 18};
  }
};

}  // namespace

std::shared_ptr<cleanup::CleanupGateway> capitalising_gateway() {
  return std::make_shared<CapitalisingGateway>();
}

}  // namespace velto_core::pipeline_runner::testing
