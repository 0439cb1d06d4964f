// `velto_app --add-model`: a user copies a model's files into a folder of theirs, runs the
// command, compares the SHA-256 it shows with the hub's and answers; the pins kept are the ones
// the program then loads the model by.
#include "velto_app_lib/startup/add_model_command.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/user_pins.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::startup {
namespace {

namespace fs = std::filesystem;
namespace amodels = velto_asr::models;

struct Run {
  std::optional<int> status;
  std::string out;
  std::string err;
};

Run add(const std::vector<std::string>& args, const std::string& answer, const fs::path& data) {
  std::istringstream in(answer);
  std::ostringstream out, err;
  Run r;
  r.status = add_model_command(args, in, out, err, data);
  r.out = out.str();
  r.err = err.str();
  return r;
}

struct AddModel : ::testing::Test {
  velto_base::testing::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path mine = dir.path() / "my models" / "instant";
  void SetUp() override {
    fs::create_directories(mine);
    for (const auto& f : fs::directory_iterator(fs::path(VELTO_TEST_MODELS_DIR) / "nemotron")) {
      fs::copy_file(f.path(), mine / f.path().filename());
    }
  }
  void TearDown() override { amodels::use_user_pins_file(std::nullopt); }
};

TEST_F(AddModel, TheFilesAreShownAndKeptOnlyOnYesThenTheModelLoadsFromTheFolder) {
  const std::vector<std::string> args{"--add-model", std::string(amodels::kStreamingModelId), mine.string()};
  const auto no = add(args, "n\n", data);
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.out.find("Nothing was kept."), std::string::npos) << no.out;
  EXPECT_FALSE(fs::exists(data / amodels::kUserPinsFile));

  const auto yes = add(args, "y\n", data);
  ASSERT_EQ(yes.status, 0) << yes.err;
  // Every file with its size and digest, to compare with the hub's listing of the repository.
  for (const char* name : {"encoder.onnx", "encoder.onnx.data", "decoder_joint.onnx", "tokenizer.model"}) {
    const auto digest = velto_base::digest::sha256_file_hex(mine / name);
    ASSERT_TRUE(digest);
    EXPECT_NE(yes.out.find(fmt::format("  {}  {} bytes  SHA-256 {}\n", name, fs::file_size(mine / name), *digest)), std::string::npos)
        << yes.out;
  }
  EXPECT_NE(yes.out.find("the model hub lists for that file in " + amodels::hub_repository_of(amodels::kStreamingModelId)), std::string::npos);
  EXPECT_NE(yes.out.find("Keep these files as the model? [y/N] "), std::string::npos);
  auto pins = amodels::read_user_pins(data / amodels::kUserPinsFile);
  ASSERT_TRUE(pins && pins->size() == 1u);
  EXPECT_EQ(pins->front().folder, mine);

  // The program finds its pins beside its settings: the model is there and loads from the folder.
  amodels::use_user_pins_file(data / amodels::kUserPinsFile);
  EXPECT_TRUE(amodels::is_model_installed(amodels::kStreamingModelId));
  auto engine = velto_asr::create_engine(amodels::kStreamingModelId, velto_asr::AcceleratorChoice::Auto);
  ASSERT_TRUE(engine) << engine.error().text;

  // A file changed since it was pinned is found before the next load, not loaded.
  {
    std::fstream f(mine / "tokenizer.model", std::ios::in | std::ios::out | std::ios::binary);
    char c = 0;
    f.get(c);
    f.seekp(0);
    f.put(static_cast<char>(c ^ 0x5a));
  }
  auto refused = velto_asr::create_engine(amodels::kStreamingModelId, velto_asr::AcceleratorChoice::Auto);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("tokenizer.model in " + mine.string() + " is not the file that was pinned"))
      << refused.error().text;
}

TEST_F(AddModel, AFolderThatIsNotTheModelIsRefusedWithWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string starts;
  };
  const fs::path standard = fs::path(VELTO_TEST_MODELS_DIR) / "tdt";
  const Case cases[] = {
      {{"--add-model"}, 2, "velto_app: --add-model takes a model id and a folder"},
      {{"--add-model", "whisper-huge", mine.string()}, 1, "\"whisper-huge\" is not a model Velto knows."},
      {{"--add-model", std::string(amodels::kStreamingModelId), (dir.path() / "none").string()}, 1,
       (dir.path() / "none").string() + " is not a folder."},
      // The Standard model's folder offered as the Instant model: its files are not there.
      {{"--add-model", std::string(amodels::kStreamingModelId), standard.string()}, 1, standard.string() + " has no file encoder.onnx."},
      // The Instant model's files offered as the Standard model's, renamed to its names: its loader refuses them.
      {{"--add-model", std::string(amodels::kTdtModelId), mine.string()}, 1, "The files in " + mine.string() + " are not the Standard speech model: "},
  };
  for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}) {
    fs::copy_file(mine / "encoder.onnx", mine / name);
  }
  for (const auto& c : cases) {
    const auto r = add(c.args, "y\n", data);
    EXPECT_EQ(r.status, c.status) << c.args.size();
    EXPECT_TRUE(r.err.starts_with(c.starts)) << r.err;
  }
  EXPECT_FALSE(fs::exists(data / amodels::kUserPinsFile));
  EXPECT_EQ(add({"--background"}, "", data).status, std::nullopt);
}

}  // namespace
}  // namespace velto_app_lib::startup
