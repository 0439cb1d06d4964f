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
  velto_asr::testing::ScopedEnv home_env{"HOME", home.path().string()};
  velto_asr::testing::ScopedEnv endpoint_env{"HF_ENDPOINT", hub.endpoint()};
};

TinyModelHub::TinyModelHub() : parts_(std::make_unique<Parts>()) {
  const std::filesystem::path models(VELTO_TEST_MODELS_DIR);
  const auto& entry = velto_asr::models::model_catalog()[0];
  const auto& src = std::get<velto_asr::models::HubSource>(entry.source);
  for (const auto& f : src.files) parts_->hub.add_file(src.repo, src.revision, f, velto_asr::testing::read_file(models / "tdt" / f));
}

TinyModelHub::~TinyModelHub() = default;

}  // namespace velto_bench
