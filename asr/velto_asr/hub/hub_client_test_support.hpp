#pragma once
// For tests only: a hub client on a fake hub in a private folder, and what its tests share.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "velto_asr/hub/hub_client.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/temp_dir.hpp"

namespace velto_asr::hub::test_support {

namespace fs = std::filesystem;

inline const std::string kRepo = "owner/tiny-model";
inline const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

struct HubFixture : ::testing::Test {
  velto_asr::testing::FakeHub fake;
  velto_asr::testing::TempDir dir;
  HubClient client = HubClient::create(HubCache(dir.path() / "hub"), fake.endpoint()).value();
  fs::path repo_folder = client.cache().repo_folder(kRepo);
};

}  // namespace velto_asr::hub::test_support
