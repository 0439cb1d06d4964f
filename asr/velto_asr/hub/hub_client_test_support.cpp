/*
 * Provides the file helpers, the test data and the fixture that points a hub client at a fake hub
 * with its cache in a temporary folder.
 */
#include "velto_asr/hub/hub_client_test_support.hpp"

#include <fstream>
#include <iterator>

namespace velto_asr::hub::test_support {

const std::string kRepo = "owner/tiny-model";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Repeatable bytes with a period of 251: 7, 138, 18 and so on, so shifted or missing chunks show
// up in a comparison.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

HubFixture::HubFixture()
    : client(HubClient::create(HubCache(dir.path() / "hub"), fake.endpoint()).value()),
      repo_folder(client.cache().repo_folder(kRepo)) {}

HubFixture::~HubFixture() = default;

}  // namespace velto_asr::hub::test_support
