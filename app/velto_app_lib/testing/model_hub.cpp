// The end-to-end tests' model hub (model_hub.hpp): the tiny models served on loopback.
#include "velto_app_lib/testing/model_hub.hpp"

#include "velto_asr/testing/model_hub_fixture.hpp"

namespace velto_app_lib::testing {

// The model hub's fixture as a member, made before the application as its base class was.
struct ModelHub final : velto_asr::testing::ModelHubFixture {
  void TestBody() override {}
};

void ModelHubDeleter::operator()(ModelHub* hub) const { delete hub; }

std::unique_ptr<ModelHub, ModelHubDeleter> make_model_hub() { return std::unique_ptr<ModelHub, ModelHubDeleter>(new ModelHub()); }

void serve_shipped_models(ModelHub& hub) { hub.serve_shipped(); }

}  // namespace velto_app_lib::testing
