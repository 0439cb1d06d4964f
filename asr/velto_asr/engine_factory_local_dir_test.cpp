// Speech models in folders filled by hand: the build's pins name the folder and each file's
// size and SHA-256; nothing is downloaded, and a file that changed is refused before a load.
#include "velto_asr/engine_factory.hpp"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "velto_asr/testing/model_hub_fixture.hpp"

namespace velto_asr {
namespace {
namespace fs = std::filesystem;
using testing::noise_clip;

struct LocalDirTest : testing::ModelHubFixture {
  // Copies the tiny models into ~/velto-models/<id> and pins them as the pins file would.
  models::ModelPin fill(std::string_view id, std::string_view from) {
    const fs::path dest = home.path() / "velto-models" / std::string(id);
    fs::create_directories(dest);
    models::ModelPin pin{id, "", "", {}, {}};
    for (const auto& f : fs::directory_iterator(fs::path(VELTO_TEST_MODELS_DIR) / std::string(from))) {
      fs::copy_file(f.path(), dest / f.path().filename());
      auto digest = velto_base::digest::sha256_file_hex(f.path());
      EXPECT_TRUE(digest);
      pin.files.push_back({f.path().filename().string(), digest.value_or(""), fs::file_size(f.path())});
    }
    folders.push_back("velto-models/" + std::string(id));
    pin.local_dir = folders.back();
    return pin;
  }
  std::vector<std::string> folders;  // the pins' views point here
};

TEST_F(LocalDirTest, HandFilledFoldersAreCheckedAndLoaded) {
  folders.reserve(2);
  const std::vector<models::ModelPin> pins = {fill(models::kTdtModelId, "tdt"),
                                              fill(models::kStreamingModelId, "nemotron")};
  const auto catalog = models::build_catalog(pins);
  ASSERT_TRUE(std::holds_alternative<models::LocalDirSource>(catalog[0].source));
  EXPECT_EQ(catalog[0].download_bytes, 0u);
  EXPECT_TRUE(models::is_model_installed(catalog, models::kTdtModelId));

  auto batch = create_engine(catalog, models::kTdtModelId, AcceleratorChoice::Auto);
  ASSERT_TRUE(batch) << asr_engine_error_fmt(batch.error());
  auto t = (*batch)->transcribe(noise_clip(8000, 16000, 8000));
  ASSERT_TRUE(t) << asr_engine_error_fmt(t.error());
  EXPECT_EQ(t->text, "hello, world from velto.");

  auto streaming = create_engine(catalog, models::kStreamingModelId, AcceleratorChoice::Auto);
  ASSERT_TRUE(streaming) << asr_engine_error_fmt(streaming.error());
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> clip(6 * 8960);
  for (auto& v : clip) v = dist(rng);
  auto s = (*streaming)->transcribe(clip);
  ASSERT_TRUE(s) << asr_engine_error_fmt(s.error());
  EXPECT_EQ(s->text, "hello world from velto");
  EXPECT_EQ(hub.requests(), 0);

  // A file changed after pinning, even at its size, is found before the next load.
  const fs::path vocab = home.path() / folders[0] / "vocab.txt";
  std::string body = testing::read_file(vocab);
  body[0] = body[0] == 'x' ? 'y' : 'x';
  std::ofstream(vocab, std::ios::binary | std::ios::trunc) << body;
  EXPECT_TRUE(models::is_model_installed(catalog, models::kTdtModelId));
  auto refused = create_engine(catalog, models::kTdtModelId, AcceleratorChoice::Auto);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("vocab.txt in " + vocab.parent_path().string() + " is not the file that was pinned"))
      << refused.error().text;
}

}  // namespace
}  // namespace velto_asr
