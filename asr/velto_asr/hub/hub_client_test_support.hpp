#pragma once
// For tests only: a hub client on a fake hub in a private folder, and what its tests share.
#include <cstddef>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "velto_asr/hub/hub_client.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/temp_dir.hpp"

namespace velto_asr::hub::test_support {

namespace fs = std::filesystem;

extern const std::string kRepo;
extern const std::string kCommit;

std::string slurp(const fs::path& p);

std::string pattern(std::size_t n);

struct HubFixture : ::testing::Test {
  HubFixture();
  ~HubFixture() override;

  velto_asr::testing::FakeHub fake;
  velto_asr::testing::TempDir dir;
  HubClient client;
  fs::path repo_folder;
};

}  // namespace velto_asr::hub::test_support
