#pragma once
// For tests only: the engine factory's tests, on the shipped tiny models served by a fake hub.
#include "velto_asr/testing/model_hub_fixture.hpp"

namespace velto_asr {

struct FactoryTest : testing::ModelHubFixture {
  void SetUp() override { serve_shipped(); }
};

}  // namespace velto_asr
