#include "velto_asr/models.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_asr/testing/env.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/temp_dir.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_asr::models {
namespace {
namespace fs = std::filesystem;

const HubSource& hub_of(const ModelCatalogEntry& e) { return std::get<HubSource>(e.source); }

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A profile folder of its own and a fake hub behind HF_ENDPOINT.
struct CatalogFixture : ::testing::Test {
  testing::TempDir home;
  testing::FakeHub fake;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv endpoint_env{"HF_ENDPOINT", fake.endpoint()};
  fs::path cache_root = home.path() / ".cache" / "huggingface" / "hub";

  void serve_all(const ModelCatalogEntry& e) {
    const auto& src = hub_of(e);
    for (const auto& f : src.files) fake.add_file(src.repo, src.revision, f, "content of " + f);
  }
};

TEST(ModelCatalog, ShippedEntries) {
  const auto catalog = model_catalog();
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[0].id, "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_EQ(catalog[0].kind, EngineKind::MurrowTdt);
  EXPECT_EQ(catalog[0].tier, "Standard");
  EXPECT_EQ(hub_of(catalog[0]).repo, "dernvik/parakeet-tdt-0.6b-v3-onnx-int8");
  EXPECT_EQ(hub_of(catalog[0]).files,
            (std::vector<std::string>{"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx",
                                      "vocab.txt"}));
  EXPECT_EQ(catalog[1].id, "nemotron-speech-streaming-en-0.6b");
  EXPECT_EQ(catalog[1].kind, EngineKind::NemotronStreaming);
  EXPECT_EQ(catalog[1].description, "English only, faster, and used for meetings.");
  for (const auto& e : catalog) {
    const auto& rev = hub_of(e).revision;
    EXPECT_EQ(rev.size(), 40u);
    EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(e.parakeet_quantization, 2);
    EXPECT_TRUE(e.enabled);
  }
  EXPECT_EQ(find_catalog_entry("nemotron-speech-streaming-en-0.6b"), &catalog[1]);
  EXPECT_EQ(find_catalog_entry("NEMOTRON-speech-streaming-en-0.6b"), nullptr);
  EXPECT_EQ(engine_kind_debug_name(EngineKind::NemotronStreaming), "NemotronStreaming");
}

TEST(ModelCatalog, RetiredIdsMapToTheSuccessorWithAWarning) {
  const struct {
    const char* id;
    const char* expected;
    bool warns;
  } cases[] = {
      {"whisper-tiny", "parakeet-tdt-0.6b-v3-int8-prs", true},
      {"whisper-small", "parakeet-tdt-0.6b-v3-int8-prs", true},
      {"parakeet-tdt-0.6b-v3-int4", "parakeet-tdt-0.6b-v3-int8-prs", true},
      {"parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int8-prs", true},
      {"parakeet-tdt-0.6b-v3-int8-prs", "parakeet-tdt-0.6b-v3-int8-prs", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    velto_base::logging::CaptureSink sink;
    EXPECT_EQ(resolve_retired_model_id(c.id), c.expected);
    const auto events = sink.events();
    ASSERT_EQ(events.size(), c.warns ? 1u : 0u) << c.id;
    if (c.warns) {
      EXPECT_EQ(events[0].level, velto_base::logging::Level::Warn);
      EXPECT_EQ(events[0].target, "velto_asr::models");
      EXPECT_EQ(events[0].field("requested_model_id"), c.id);
      EXPECT_EQ(events[0].field("fallback_model_id"), "parakeet-tdt-0.6b-v3-int8-prs");
    }
  }
}

TEST_F(CatalogFixture, ResolvesFetchesAndMeasuresAHubModel) {
  const ModelCatalogEntry& entry = model_catalog()[1];
  const auto& src = hub_of(entry);
  EXPECT_FALSE(is_model_installed(entry.id));
  EXPECT_EQ(installed_model_bytes(entry.id), std::nullopt);
  serve_all(entry);

  auto folder = resolve_model_dir(entry);
  ASSERT_TRUE(folder) << asr_engine_error_fmt(folder.error());
  EXPECT_EQ(*folder, cache_root / "models--dernvik--nemotron-speech-streaming-en-0.6b-onnx-int8" / "snapshots" /
                         src.revision);
  std::uint64_t total = 0;
  for (const auto& f : src.files) {
    EXPECT_TRUE(fs::exists(*folder / f)) << f;
    total += ("content of " + f).size();
  }
  EXPECT_TRUE(is_model_installed(entry.id));
  EXPECT_EQ(installed_model_bytes(entry.id), total);
  EXPECT_FALSE(is_model_installed("no-such-model"));
  EXPECT_EQ(installed_model_bytes("no-such-model"), std::nullopt);

  // Resolving again fetches nothing.
  const int requests = fake.requests();
  ASSERT_TRUE(resolve_model_dir(entry));
  EXPECT_EQ(fake.requests(), requests);

  // One file gone: no size. The pinned ref gone: not installed, even with every snapshot file there.
  fs::remove(*folder / "tokenizer.model");
  EXPECT_EQ(installed_model_bytes(entry.id), std::nullopt);
  EXPECT_FALSE(is_model_installed(entry.id));
  ASSERT_TRUE(resolve_model_dir(entry));
  EXPECT_TRUE(is_model_installed(entry.id));
  fs::remove(folder->parent_path().parent_path() / "refs" / src.revision);
  EXPECT_FALSE(is_model_installed(entry.id));
}

TEST_F(CatalogFixture, FailedDownloadNamesRepoAndFile) {
  const ModelCatalogEntry& entry = model_catalog()[0];
  const auto& src = hub_of(entry);
  for (const auto& f : src.files) {
    if (f != "vocab.txt") fake.add_file(src.repo, src.revision, f, "x");
  }
  auto folder = resolve_model_dir(entry);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, AsrErrorKind::DownloadFailed);
  EXPECT_TRUE(asr_engine_error_fmt(folder.error())
                  .starts_with("asr model download failed: dernvik/parakeet-tdt-0.6b-v3-onnx-int8/vocab.txt: "))
      << asr_engine_error_fmt(folder.error());
}

TEST_F(CatalogFixture, MisconfiguredAndLocalDirEntries) {
  ModelCatalogEntry empty{.id = "empty", .source = HubSource{"o/empty", std::string(40, 'a'), {}}};
  auto r = resolve_model_dir(empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AsrError::not_found("model \"empty\" is misconfigured: expected at least one file"));

  ModelCatalogEntry local{.id = "hand", .source = LocalDirSource{"models/hand", {}}};
  const AsrError local_text = AsrError::not_found("model \"hand\" is local-dir-pinned, not a Hugging Face source");
  EXPECT_EQ(resolve_model_dir(local).error(), local_text);
  EXPECT_EQ(fetch_model_file(local, "a").error(), local_text);
  EXPECT_EQ(ensure_model_aliases(local).error(), local_text);
  EXPECT_EQ(hub_repo_for(local).error(), local_text);
  EXPECT_EQ(remove_cached_model(local).error(), local_text);
  EXPECT_EQ(fake.requests(), 0);
}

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
  write(cache_root / "models--o--same" / "blobs" / "keep", "k");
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
  write(home.path() / "models" / "hand" / "w.bin", body);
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
