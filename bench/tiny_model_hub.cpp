/*
 * Points HOME at a temporary folder and HF_ENDPOINT at a fake hub, then fills that hub with the
 * files the model catalogue lists, read from the test models directory.
 */
#include "tiny_model_hub.hpp"

#include <filesystem>
#include <variant>

#include "velto_asr/models.hpp"
#include "velto_asr/testing/env.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/model_hub_fixture.hpp"
#include "velto_asr/testing/temp_dir.hpp"

namespace velto_bench {

struct TinyModelHub::Parts {
  velto_asr::testing::TempDir home;
  velto_asr::testing::FakeHub hub;
  // Members are built in order and destroyed in reverse, so both variables are set from live
  // objects and restored before those go.
  velto_asr::testing::ScopedEnv home_env{"HOME", home.path().string()};
  velto_asr::testing::ScopedEnv endpoint_env{"HF_ENDPOINT", hub.endpoint()};
};

TinyModelHub::TinyModelHub(Models models) : parts_(std::make_unique<Parts>()) {
  const std::filesystem::path dir(VELTO_TEST_MODELS_DIR);
  const auto& catalog = velto_asr::models::model_catalog();
  const std::size_t served = models == Models::Both ? 2 : 1;
  for (std::size_t i = 0; i < served; ++i) {
    const auto& src = std::get<velto_asr::models::HubSource>(catalog[i].source);
    // Ties folders to catalogue order: entry 0 is read from "tdt", entry 1 from "nemotron".
    const auto folder = dir / (i == 0 ? "tdt" : "nemotron");
    for (const auto& f : src.files) parts_->hub.add_file(src.repo, src.revision, f, velto_asr::testing::read_file(folder / f));
  }
}

TinyModelHub::~TinyModelHub() = default;

}  // namespace velto_bench
