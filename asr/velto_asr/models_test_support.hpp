#pragma once
// For tests only: the catalogue's tests, in a profile folder of their own with a fake hub
// behind HF_ENDPOINT.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "velto_asr/models.hpp"
#include "velto_asr/testing/env.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/temp_dir.hpp"

namespace velto_asr::models::test_support {

namespace fs = std::filesystem;

const HubSource& hub_of(const ModelCatalogEntry& e);

void write_file(const fs::path& p, const std::string& content);

struct CatalogFixture : ::testing::Test {
  testing::TempDir home;
  testing::FakeHub fake;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv endpoint_env{"HF_ENDPOINT", fake.endpoint()};
  fs::path cache_root = home.path() / ".cache" / "huggingface" / "hub";

  // Serves every file of the entry, each with content of its own.
  void serve_all(const ModelCatalogEntry& e);
};

}  // namespace velto_asr::models::test_support
