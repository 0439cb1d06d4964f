#pragma once
// For tests only: a private profile folder and a fake hub (behind HF_ENDPOINT) that serves the
// tiny generated models under the catalogue's repositories and pinned revisions. Its helpers
// are compiled once, into the velto_asr_fake_hub library.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_asr/models.hpp"
#include "velto_asr/testing/env.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/temp_dir.hpp"

namespace velto_asr::testing {

std::string read_file(const std::filesystem::path& p);

// Noise in the middle of silence: speech as far as the tiny models can tell.
std::vector<float> noise_clip(std::size_t lead, std::size_t loud, std::size_t tail, unsigned seed = 7);

// Serves `folder`'s files as the entry's repository at its revision.
inline void serve_model(FakeHub& hub, const models::ModelCatalogEntry& entry, const std::filesystem::path& folder) {
  const auto& src = std::get<models::HubSource>(entry.source);
  for (const auto& f : src.files) hub.add_file(src.repo, src.revision, f, read_file(folder / f));
}
#ifdef VELTO_TEST_MODELS_DIR
// The tiny generated models under the two speech models of the catalogue.
inline void serve_shipped_models(FakeHub& hub) {
  const std::filesystem::path models(VELTO_TEST_MODELS_DIR);
  serve_model(hub, models::model_catalog()[0], models / "tdt");
  serve_model(hub, models::model_catalog()[1], models / "nemotron");
}
#endif

struct ModelHubFixture : ::testing::Test {
  TempDir home;
  FakeHub hub;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv endpoint_env{"HF_ENDPOINT", hub.endpoint()};

  void serve(const models::ModelCatalogEntry& entry, const std::filesystem::path& folder) { serve_model(hub, entry, folder); }
  void serve_shipped() { serve_shipped_models(hub); }
};

}  // namespace velto_asr::testing
