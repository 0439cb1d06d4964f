#pragma once
// For the end-to-end tests only: a private profile folder (HOME) and a loopback model hub
// (HF_ENDPOINT) serving the tiny generated speech models, set for the whole process while the
// hub lives. Its body compiles apart (model_hub.cpp): it is slow to compile.
#include <memory>

namespace velto_app_lib::testing {

struct ModelHub;
struct ModelHubDeleter {
  void operator()(ModelHub* hub) const;
};
std::unique_ptr<ModelHub, ModelHubDeleter> make_model_hub();
// Serves the shipped tiny models from the hub.
void serve_shipped_models(ModelHub& hub);

}  // namespace velto_app_lib::testing
