/*
 * Checks the shipped catalogue rows, the mapping of retired ids, and what hub models do when they
 * are fetched, measured or set up wrongly. The CatalogFixture tests start with an empty cache and
 * a fake hub that has only what a test gives it, so files must be served before resolve_model_dir
 * can succeed. That call fills the cache, which is_model_installed and installed_model_bytes then
 * read without fetching. The fake hub's request count shows when the network was left alone.
 */
#include "velto_asr/models.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_asr/models_test_support.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_asr::models {
namespace {
using namespace test_support;

TEST(ModelCatalog, ShippedEntries) {
  const auto catalog = model_catalog();
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[0].id, "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_EQ(catalog[0].kind, EngineKind::MurrowTdt);
  EXPECT_EQ(catalog[0].tier, "Standard");
  // hub_of uses std::get, which throws for a folder source, so this test needs both rows to come
  // from the hub.
  EXPECT_EQ(hub_of(catalog[0]).repo, "dernvik/parakeet-tdt-0.6b-v3-onnx-int8");
  EXPECT_EQ(hub_of(catalog[0]).files,
            (std::vector<std::string>{"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx",
                                      "vocab.txt"}));
  // The order matters as well as the content: the fixture tests pick their entries by index, 0 for
  // this engine's batch model and 1 for the streaming one.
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
  // Compares addresses: the lookup returns a pointer into the same catalogue that model_catalog
  // hands out, not to a copy.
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
    // A new sink for each case, made before the call, so that the count below covers this id's
    // events only.
    velto_base::logging::CaptureSink sink;
    EXPECT_EQ(resolve_retired_model_id(c.id), c.expected);
    const auto events = sink.events();
    // Must be an ASSERT, because events[0] is read next and would be out of range if no warning
    // came.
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
    // Mirrors the text serve_all gives each file: "content of " is 11 bytes, so tokenizer.model
    // with its 15-letter name adds 26.
    total += ("content of " + f).size();
  }
  EXPECT_TRUE(is_model_installed(entry.id));
  EXPECT_EQ(installed_model_bytes(entry.id), total);
  EXPECT_FALSE(is_model_installed("no-such-model"));
  EXPECT_EQ(installed_model_bytes("no-such-model"), std::nullopt);

  // Resolving again fetches nothing.
  const int requests = fake.requests();
  ASSERT_TRUE(resolve_model_dir(entry));
  // An equal count means a full cache is used without asking the hub anything, not even whether
  // the files are current.
  EXPECT_EQ(fake.requests(), requests);

  // One file gone: no size. The pinned ref gone: not installed, even with every snapshot file there.
  fs::remove(*folder / "tokenizer.model");
  EXPECT_EQ(installed_model_bytes(entry.id), std::nullopt);
  EXPECT_FALSE(is_model_installed(entry.id));
  // Fetches the removed file again, so that the missing ref is the only thing wrong in the next
  // check.
  ASSERT_TRUE(resolve_model_dir(entry));
  EXPECT_TRUE(is_model_installed(entry.id));
  // The folder is snapshots/<revision> inside the repo's folder, so two parents up is the repo,
  // where refs lies beside snapshots.
  fs::remove(folder->parent_path().parent_path() / "refs" / src.revision);
  EXPECT_FALSE(is_model_installed(entry.id));
}

TEST_F(CatalogFixture, FailedDownloadNamesRepoAndFile) {
  const ModelCatalogEntry& entry = model_catalog()[0];
  const auto& src = hub_of(entry);
  for (const auto& f : src.files) {
    // Everything but vocab.txt is served, so the error has to name that file and not just the
    // repo.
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
  // The first file decides the model folder, so an empty list leaves no folder to return and must
  // give an error.
  auto r = resolve_model_dir(empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AsrError::not_found("model \"empty\" is misconfigured: expected at least one file"));

  ModelCatalogEntry local{.id = "hand", .source = LocalDirSource{"models/hand", {}}};
  const AsrError local_text = AsrError::not_found("model \"hand\" is local-dir-pinned, not a Hugging Face source");
  // Each hub-only function must turn a folder source away with the same error, before it touches
  // the cache or the network; the request count at the end covers the network.
  EXPECT_EQ(resolve_model_dir(local).error(), local_text);
  EXPECT_EQ(fetch_model_file(local, "a").error(), local_text);
  EXPECT_EQ(ensure_model_aliases(local).error(), local_text);
  EXPECT_EQ(hub_repo_for(local).error(), local_text);
  EXPECT_EQ(remove_cached_model(local).error(), local_text);
  EXPECT_EQ(fake.requests(), 0);
}

}  // namespace
}  // namespace velto_asr::models
