#include "velto_core/asr/model_hub_test_support.hpp"

#include "velto_asr/testing/model_hub_fixture.hpp"

namespace velto_core::asr::testing {

namespace {
// Being a test fixture, the hub's needs a body to be an object of its own.
struct HeldModelHub final : velto_asr::testing::ModelHubFixture {
  void TestBody() override {}
};
}  // namespace

std::shared_ptr<velto_asr::testing::ModelHubFixture> shipped_model_hub() {
  auto hub = std::make_shared<HeldModelHub>();
  hub->serve_shipped();
  return hub;
}

}  // namespace velto_core::asr::testing
