/*
 * Puts known content on disk or on the fake hub for the tests. The text serve_all makes from each
 * file name is what tests compute expected sizes from.
 */
#include "velto_asr/models_test_support.hpp"

#include <fstream>
#include <variant>

namespace velto_asr::models::test_support {

const HubSource& hub_of(const ModelCatalogEntry& e) { return std::get<HubSource>(e.source); }

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void CatalogFixture::serve_all(const ModelCatalogEntry& e) {
  const auto& src = hub_of(e);
  for (const auto& f : src.files) fake.add_file(src.repo, src.revision, f, "content of " + f);
}

}  // namespace velto_asr::models::test_support
