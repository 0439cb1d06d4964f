// Catalogue models in the cache: aliases, removal, and folders pinned by hand.
#include "velto_asr/models.hpp"

#include <cctype>
#include <fstream>

#include <gtest/gtest.h>

#include "velto_asr/models_test_support.hpp"

namespace velto_asr::models {
namespace {
using namespace test_support;

TEST_F(CatalogFixture, AliasesAreCreatedAndCounted) {
  const std::vector<ModelCatalogEntry> catalog = {ModelCatalogEntry{
      .id = "aliased",
      .source = HubSource{"o/aliased", std::string(40, 'b'), {"model.onnx"}},
      .aliases = {{"model.onnx", "model-alias.onnx"}},
  }};
  fake.add_file("o/aliased", std::string(40, 'b'), "model.onnx", "weights");
  EXPECT_FALSE(is_model_installed(catalog, "aliased"));
  auto folder = resolve_model_dir(catalog[0]);
  ASSERT_TRUE(folder) << asr_engine_error_fmt(folder.error());
  std::ifstream in(*folder / "model-alias.onnx");
  std::string got;
  in >> got;
  EXPECT_EQ(got, "weights");
  EXPECT_TRUE(is_model_installed(catalog, "aliased"));
  EXPECT_EQ(installed_model_bytes(catalog, "aliased"), 14u);
}

TEST_F(CatalogFixture, RemovesCachedModelsUnlessTheRepoIsShared) {
  const ModelCatalogEntry& entry = model_catalog()[1];
  ASSERT_TRUE(remove_cached_model(entry));  // nothing cached: nothing to do
  serve_all(entry);
  ASSERT_TRUE(resolve_model_dir(entry));
  const fs::path repo = cache_root / "models--dernvik--nemotron-speech-streaming-en-0.6b-onnx-int8";
  ASSERT_TRUE(fs::exists(repo));
  ASSERT_TRUE(remove_cached_model(entry));
  EXPECT_FALSE(fs::exists(repo));
  EXPECT_FALSE(is_model_installed(entry.id));

  const std::vector<ModelCatalogEntry> shared = {
      ModelCatalogEntry{.id = "a", .source = HubSource{"o/same", std::string(40, 'c'), {"x"}}},
      ModelCatalogEntry{.id = "b", .source = HubSource{"o/same", std::string(40, 'd'), {"y"}}},
  };
  write_file(cache_root / "models--o--same" / "blobs" / "keep", "k");
  auto refused = remove_cached_model(shared, shared[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            AsrError::download_failed("cannot remove cached files for \"a\": it shares its Hugging Face repo (o/same) "
                                      "with \"b\" -- removing it would also delete files \"b\" still needs; uninstall "
                                      "\"b\" as well if you want both removed"));
  EXPECT_TRUE(fs::exists(cache_root / "models--o--same" / "blobs" / "keep"));
}

TEST_F(CatalogFixture, PinnedLocalDirIsVerifiedByDigest) {
  const std::string body = "pinned weights";
  const std::string digest = velto_base::digest::sha256_hex(body);
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(home.path() / "models" / "hand" / "w.bin", body);
  const fs::path folder = home.path() / "models" / "hand";

  auto ok = resolve_pinned_local_dir({"models/hand", {{"w.bin", digest, body.size()}}});
  ASSERT_TRUE(ok) << asr_engine_error_fmt(ok.error());
  EXPECT_EQ(*ok, folder);

  const struct {
    LocalDirSource source;
    std::string text;
  } cases[] = {
      {{"models/none", {{"w.bin", digest, 1}}},
       "local-dir-pinned model artifact not found at " + (home.path() / "models" / "none").string() +
           " -- the pinned files must be placed at that path by hand"},
      {{"models/hand", {}},
       "model at " + folder.string() + " has no pinned files -- refusing to load an unverifiable artifact"},
      {{"models/hand", {{"w.bin", upper, body.size()}}},
       "sha256 mismatch for " + (folder / "w.bin").string() + ": expected " + upper + ", got " + digest +
           " -- refusing to load an unverified/corrupted artifact"},
  };
  for (const auto& c : cases) {
    auto r = resolve_pinned_local_dir(c.source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AsrError::not_found(c.text));
  }
  auto missing = resolve_pinned_local_dir({"models/hand", {{"gone.bin", digest, 1}}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("local-dir-pinned model is missing or unreadable file " +
                                               (folder / "gone.bin").string() + ": "));

  // Installed checks compare sizes only.
  const std::vector<ModelCatalogEntry> catalog = {
      ModelCatalogEntry{.id = "hand", .source = LocalDirSource{"models/hand", {{"w.bin", upper, body.size()}}}},
      ModelCatalogEntry{.id = "short", .source = LocalDirSource{"models/hand", {{"w.bin", digest, 3}}}},
  };
  EXPECT_TRUE(is_model_installed(catalog, "hand"));
  EXPECT_EQ(installed_model_bytes(catalog, "hand"), body.size());
  EXPECT_FALSE(is_model_installed(catalog, "short"));
  EXPECT_EQ(installed_model_bytes(catalog, "short"), std::nullopt);
  EXPECT_FALSE(local_pinned_files_present(folder, {}));
}

}  // namespace
}  // namespace velto_asr::models
