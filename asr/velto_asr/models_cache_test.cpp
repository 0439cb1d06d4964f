// Catalogue models in the cache: aliases, removal, and folders pinned by hand.
#include "velto_asr/models.hpp"

#include <cctype>
#include <fstream>

#include <gtest/gtest.h>

#include "velto_asr/models_test_support.hpp"

namespace velto_asr::models {
namespace {
using namespace test_support;

// The alias is made by resolve_model_dir itself, with no separate call, and reading through it
// must give the bytes of the fetched file.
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
  // The alias counts like a file of its own: "weights" is 7 bytes, so model.onnx and
  // model-alias.onnx make 7 + 7 = 14.
  EXPECT_EQ(installed_model_bytes(catalog, "aliased"), 14u);
}

TEST_F(CatalogFixture, RemovesCachedModelsUnlessTheRepoIsShared) {
  const ModelCatalogEntry& entry = model_catalog()[1];
  ASSERT_TRUE(remove_cached_model(entry));  // nothing cached: nothing to do
  serve_all(entry);
  ASSERT_TRUE(resolve_model_dir(entry));
  // The cache folder of a repo is "models--" and the repo name with its slash turned into "--".
  // Removal deletes this folder whole, not just one snapshot in it.
  const fs::path repo = cache_root / "models--dernvik--nemotron-speech-streaming-en-0.6b-onnx-int8";
  ASSERT_TRUE(fs::exists(repo));
  ASSERT_TRUE(remove_cached_model(entry));
  EXPECT_FALSE(fs::exists(repo));
  EXPECT_FALSE(is_model_installed(entry.id));

  // The rows differ in revision and file, but one repo means one cache folder, so removing "a"
  // would take the files of "b" along.
  const std::vector<ModelCatalogEntry> shared = {
      ModelCatalogEntry{.id = "a", .source = HubSource{"o/same", std::string(40, 'c'), {"x"}}},
      ModelCatalogEntry{.id = "b", .source = HubSource{"o/same", std::string(40, 'd'), {"y"}}},
  };
  // Only a loose blob is written, with no snapshot for either row, so the refusal comes from the
  // catalogue naming the repo twice, not from "b" being installed.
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
  // The same digest with its letters in upper case: digests are compared exactly, so this pin must
  // fail although the file is the right one.
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(home.path() / "models" / "hand" / "w.bin", body);
  const fs::path folder = home.path() / "models" / "hand";

  // A relative path is taken from the profile folder, which the fixture sets to its temporary
  // folder through HOME.
  auto ok = resolve_pinned_local_dir({"models/hand", {{"w.bin", digest, body.size()}}});
  ASSERT_TRUE(ok) << asr_engine_error_fmt(ok.error());
  EXPECT_EQ(*ok, folder);

  // Each row fails for a different reason: no folder, no pins, then a digest mismatch while the
  // size is right.
  const struct {
    LocalDirSource source;
    std::string text;
  } cases[] = {
      {{"models/none", {{"w.bin", digest, 1}}},
       (home.path() / "models" / "none").string() +
           " is not there. Put the model's files in it, or add them from another folder in Settings \u203a Models."},
      {{"models/hand", {}}, folder.string() + " has no files pinned, so Velto cannot check what it would load there."},
      {{"models/hand", {{"w.bin", upper, body.size()}}},
       "w.bin in " + folder.string() + " is not the file that was pinned (its SHA-256 is " + digest + ", not " + upper +
           "), so Velto does not load it."},
  };
  for (const auto& c : cases) {
    auto r = resolve_pinned_local_dir(c.source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AsrError::not_found(c.text));
  }
  // What follows the colon is the reason the file could not be read; its wording is not fixed
  // here, so only the start is compared.
  auto missing = resolve_pinned_local_dir({"models/hand", {{"gone.bin", digest, 1}}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with(folder.string() + " has no readable gone.bin: ")) << missing.error().text;

  // Installed checks compare sizes only.
  const std::vector<ModelCatalogEntry> catalog = {
      ModelCatalogEntry{.id = "hand", .source = LocalDirSource{"models/hand", {{"w.bin", upper, body.size()}}}},
      ModelCatalogEntry{.id = "short", .source = LocalDirSource{"models/hand", {{"w.bin", digest, 3}}}},
  };
  // This is the upper-case pin that resolve_pinned_local_dir refused above, so "installed" does
  // not promise that the folder will pass the digest check when it is resolved.
  EXPECT_TRUE(is_model_installed(catalog, "hand"));
  EXPECT_EQ(installed_model_bytes(catalog, "hand"), body.size());
  // The file has 14 bytes and this row pins 3, so the size alone rules it out although the digest
  // is right.
  EXPECT_FALSE(is_model_installed(catalog, "short"));
  EXPECT_EQ(installed_model_bytes(catalog, "short"), std::nullopt);
  // With no pins there is nothing to compare, and that must count as absent; a plain "all files
  // match" test would be true for an empty list.
  EXPECT_FALSE(local_pinned_files_present(folder, {}));
}


// The build's pins are placeholders: nothing is fetched from the public hub, the download says why
// and the key press (model_absence) says where the README explains it; a hub named through
// HF_ENDPOINT still serves the placeholder revisions, and a cached copy is used without either.
TEST_F(CatalogFixture, PlaceholderPinsFetchNothingFromThePublicHub) {
  const ModelCatalogEntry& entry = model_catalog()[0];
  ASSERT_FALSE(pins_complete(std::get<HubSource>(entry.source)));
  // The fixture names its fake hub in HF_ENDPOINT, so the incomplete pins alone are no ground for
  // a refusal.
  EXPECT_FALSE(download_refusal(entry));
  EXPECT_FALSE(model_absence(entry.id));
  {
    // Holds for this block only: the resolve after it needs the fixture's endpoint back to fetch
    // from the fake hub.
    testing::ScopedEnv public_hub{"HF_ENDPOINT", ""};
    const auto why = download_refusal(entry);
    ASSERT_TRUE(why);
    EXPECT_EQ(*why,
              "this build of Velto can't download the Standard speech model (parakeet-tdt-0.6b-v3-int8-prs): it was built "
              "with placeholder pins, not a published revision with each file's size and SHA-256");
    EXPECT_EQ(model_absence(entry.id),
              "The Standard speech model isn't on this computer, and this build of Velto can't download it. Add its files "
              "from a folder in Settings \u203a Models (\"Getting the speech models\" in the README says where to get them).");
    // fetch_model_file makes the same check as download_refusal and wraps the same sentence in its
    // error.
    auto fetched = fetch_model_file(entry, "vocab.txt");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), AsrError::download_failed(*why));
  }
  // Once the files are in the cache the model is there, whatever the pins.
  serve_all(entry);
  ASSERT_TRUE(resolve_model_dir(entry));
  // Set only after the files were fetched, so the second resolve below can succeed from the cache
  // alone.
  testing::ScopedEnv public_hub{"HF_ENDPOINT", ""};
  EXPECT_FALSE(model_absence(entry.id));
  auto folder = resolve_model_dir(entry);
  ASSERT_TRUE(folder) << asr_engine_error_fmt(folder.error());
  EXPECT_TRUE(fs::exists(*folder / "vocab.txt"));
}

// Real pins: a fresh download must match its digest, and a cached file must have its size.
TEST_F(CatalogFixture, PinnedHubFilesAreCheckedBySizeAndDigest) {
  const std::string rev(40, 'e');
  const std::string body = "good weights";
  const PinnedFile good{"w.onnx", velto_base::digest::sha256_hex(body), body.size()};
  const std::vector<ModelCatalogEntry> catalog = {
      ModelCatalogEntry{.id = "good", .source = HubSource{"o/good", rev, {"w.onnx"}, {good}}},
      ModelCatalogEntry{.id = "bad",
                        .source = HubSource{"o/bad", rev, {"w.onnx"}, {PinnedFile{"w.onnx", good.sha256, body.size()}}}},
  };
  EXPECT_TRUE(pins_complete(std::get<HubSource>(catalog[0].source)));
  fake.add_file("o/good", rev, "w.onnx", body);
  // "tampered!!!!" is 12 bytes, the same as "good weights", so the size matches the pin and only
  // the digest can tell them apart.
  fake.add_file("o/bad", rev, "w.onnx", "tampered!!!!");
  ASSERT_TRUE(fetch_model_file(catalog[0], "w.onnx"));
  EXPECT_TRUE(is_model_installed(catalog, "good"));
  auto bad = fetch_model_file(catalog[1], "w.onnx");
  ASSERT_FALSE(bad);
  EXPECT_NE(asr_engine_error_fmt(bad.error()).find("does not match its pinned SHA-256"), std::string::npos);
  // The rejected bytes must not stay behind as a cached file: their size is right, so a check of
  // sizes would take them for the model.
  EXPECT_FALSE(is_model_installed(catalog, "bad"));
}

}  // namespace
}  // namespace velto_asr::models
