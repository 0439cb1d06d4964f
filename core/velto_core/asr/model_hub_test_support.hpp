#pragma once
// For tests only: the fake model hub's fixture as an object that a test's fixture holds, so
// that the test does not compile the hub's HTTP server.
#include <memory>

namespace velto_asr::testing {
struct ModelHubFixture;
}

namespace velto_core::asr::testing {

// A private profile folder and a hub serving the shipped tiny models, both for as long as the
// pointer lives.
std::shared_ptr<velto_asr::testing::ModelHubFixture> shipped_model_hub();

}  // namespace velto_core::asr::testing
