/*
 * Checks the feature extractor, the graph file lookup, the vocabulary reader and the whole model
 * load. The feature tests go through one helper that shares a single extractor, so they need no
 * files on disk. The file tests each start from a temporary folder and add files step by step, and
 * the expected result changes with what has been written so far, so the order of writes and checks
 * matters. Error texts are compared in full, or by prefix where a reason from elsewhere follows.
 */
#include "murrow/tdt/model.hpp"

#include <cmath>
#include <fstream>
#include <numeric>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"

namespace murrow::tdt {
namespace {
namespace fs = std::filesystem;

const fs::path kModels = fs::path(VELTO_TEST_MODELS_DIR) / "tdt";

// `dir` must stay declared before `path`: members are initialised in declaration order and `path`
// is read from `dir`. The constructor's string is ignored and only labels the folder at the call
// site.
struct Folder {
  velto_base::testing::TempDir dir;
  fs::path path = dir.path();
  explicit Folder(const std::string&) {}
  void write(const std::string& name, const std::string& content) const {
    // The stream is a temporary, so the file is closed before the next statement reads it. Binary
    // mode keeps "\r\n" and raw bytes as given, and reopening a name replaces its old content.
    std::ofstream(path / name, std::ios::binary) << content;
  }
};

std::expected<Features, RunnerError> features(std::span<const float> samples, std::uint32_t rate = 16000,
                                              std::uint16_t channels = 1) {
  // Both statics are built on the first call and reused. The config has to come first because the
  // extractor is built from it.
  static const FeatureConfig config;
  static const FeatureExtractor fx = new_feature_extractor(config);
  return extract_features(config, fx, samples, rate, channels);
}

TEST(TdtFeatures, FrameCountsAndNormalisation) {
  const std::vector<float> empty;
  auto one = features(empty);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->rows, 128u);
  ASSERT_EQ(one->frames, 1u);
  // No samples still give one frame. Its values are not centred on 0, so a lone frame does not go
  // through the mean removal that longer clips show below.
  for (float v : one->data) EXPECT_NEAR(v, -16.6355f, 1e-3f);

  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
  // The frame count is 1 + samples / 160 in whole numbers: 159 samples give 1, 160 give 2 and
  // 16000 give 101.
  EXPECT_EQ(features(std::span(tone).first(159))->frames, 1u);
  auto two = features(std::span(tone).first(160));
  ASSERT_EQ(two->frames, 2u);
  auto second = features(tone);
  ASSERT_EQ(second->frames, 101u);
  // Each band is normalised over its frames: mean 0, unit (sample) deviation.
  for (std::size_t m : {0u, 40u, 127u}) {
    double sum = 0, sq = 0;
    for (std::size_t t = 0; t < 101; ++t) sum += second->at(m, t);
    const double mean = sum / 101;
    for (std::size_t t = 0; t < 101; ++t) sq += (second->at(m, t) - mean) * (second->at(m, t) - mean);
    EXPECT_NEAR(mean, 0.0, 1e-4) << m;
    // Dividing by 100 for 101 frames gives the sample deviation; dividing by 101 would measure
    // slightly less than 1.
    EXPECT_NEAR(std::sqrt(sq / 100), 1.0, 1e-3) << m;
  }
}

TEST(TdtFeatures, LoudFramesStandOutInTheToneBand) {
  // Half a second of silence, then a 1 kHz tone: in the band holding 1 kHz the tone frames
  // sit far above the silent ones.
  std::vector<float> clip(16000, 0.0f);
  // Sample 8000 is 50 hops in, so frame 10 lies well inside the silence and frame 90 well inside
  // the tone.
  for (std::size_t i = 8000; i < clip.size(); ++i) clip[i] = 0.3f * std::sin(2.0f * 3.14159265f * 1000.0f * i / 16000.0f);
  auto f = features(clip);
  ASSERT_TRUE(f);
  std::size_t band = 0;
  for (std::size_t m = 0; m < 128; ++m) {
    if (f->at(m, 90) > f->at(band, 90)) band = m;
  }
  EXPECT_GT(band, 20u);
  EXPECT_LT(band, 50u);
  EXPECT_GT(f->at(band, 90), f->at(band, 10) + 1.0f);
}

TEST(TdtFeatures, DownMixAndRateCheck) {
  // The pairs average to 0.2 and 0.1. The odd last sample has no partner but is still divided by
  // two channels, so 0.6 becomes 0.3.
  const std::vector<float> stereo = {0.1f, 0.3f, -0.2f, 0.4f, 0.6f};
  const std::vector<float> mono = {0.2f, 0.1f, 0.3f};
  auto a = features(stereo, 16000, 2);
  auto b = features(mono);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data, b->data);

  auto wrong = features(mono, 48000);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "Audio processing error: Audio sample rate 48000 doesn't match expected 16000. Please resample your audio "
            "first.");
}

TEST(TdtModelFiles, GraphLookupOrder) {
  Folder f("lookup");
  f.write("encoder-model.int8.onnx", "");
  f.write("decoder_joint.onnx", "");
  EXPECT_EQ(find_encoder_file(f.path)->filename(), "encoder-model.int8.onnx");
  EXPECT_EQ(find_decoder_joint_file(f.path)->filename(), "decoder_joint.onnx");
  // Adding a preferred name changes the answer although the earlier file is still there, which
  // proves a fixed order rather than a directory listing order.
  f.write("encoder.onnx", "");
  f.write("decoder_joint-model.int8.onnx", "");
  EXPECT_EQ(find_encoder_file(f.path)->filename(), "encoder.onnx");
  EXPECT_EQ(find_decoder_joint_file(f.path)->filename(), "decoder_joint-model.int8.onnx");

  Folder g("listing");
  // An external data file starts with a graph's name but does not end in .onnx, so it must not
  // count as a graph.
  g.write("encoder.onnx.data", "");
  EXPECT_EQ(find_encoder_file(g.path).error().display(), "Config error: No encoder model found in " + g.path.string());
  EXPECT_EQ(find_decoder_joint_file(g.path).error().display(),
            "Config error: No decoder_joint model found in " + g.path.string());
  // This name is found by its prefix and extension, with the data file still beside it.
  g.write("encoder_q8.onnx", "");
  EXPECT_EQ(find_encoder_file(g.path)->filename(), "encoder_q8.onnx");
}

TEST(TdtVocabulary, ReadsIdsAndTheBlank) {
  Folder f("vocab");
  std::string lines;
  for (int i = 0; i < 8192; ++i) lines += "p" + std::to_string(i) + " " + std::to_string(i) + "\n";
  f.write("plain.txt", lines);
  // The last line has no newline and must still be read. Without a <blk> line the blank is the
  // last id, 8191; with one it is the id given there.
  f.write("blk.txt", lines + "<blk> 8192");
  auto plain = read_vocabulary(f.path / "plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pieces.size(), 8192u);
  EXPECT_EQ(plain->blank_id, 8191u);
  auto blk = read_vocabulary(f.path / "blk.txt");
  ASSERT_TRUE(blk);
  EXPECT_EQ(blk->pieces.size(), 8193u);
  EXPECT_EQ(blk->blank_id, 8192u);

  // Covers a carriage return, a line without a space that is skipped, a plus sign and an empty
  // piece. The largest id is 10, so the table has 11 entries.
  f.write("sparse.txt", "a 0\r\nno-space-here\nb +10\n\xE2\x96\x81x 3\n 4\n");
  auto sparse = read_vocabulary(f.path / "sparse.txt");
  ASSERT_TRUE(sparse) << sparse.error().display();
  EXPECT_EQ(sparse->pieces, (std::vector<std::string>{"a", "", "", "\xE2\x96\x81x", "", "", "", "", "", "", "b"}));

  // "a 1 2" fails because the id is everything after the first space. The 20-digit run of nines
  // does not fit in 64 bits, while 18446744073709551615 does and is stopped by the id limit
  // instead.
  const struct {
    const char* content;
    const char* display;
  } bad[] = {
      {"a 1x\n", "Config error: Invalid token ID in vocab: invalid digit found in string"},
      {"a \n", "Config error: Invalid token ID in vocab: cannot parse integer from empty string"},
      {"a 1 2\n", "Config error: Invalid token ID in vocab: invalid digit found in string"},
      {"a 99999999999999999999\n", "Config error: Invalid token ID in vocab: number too large to fit in target type"},
      // An id this large would size the table beyond reason.
      {"a 18446744073709551615\n", "Config error: Invalid token ID in vocab: 18446744073709551615 is beyond the largest supported id 1048575"},
      {"a 4000000000\n", "Config error: Invalid token ID in vocab: 4000000000 is beyond the largest supported id 1048575"},
      {"\xff\xfe 1\n", "Config error: Failed to read vocab file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : bad) {
    f.write("bad.txt", c.content);
    auto r = read_vocabulary(f.path / "bad.txt");
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().display(), c.display);
  }
  EXPECT_TRUE(read_vocabulary(f.path / "missing.txt").error().display().starts_with("Config error: Failed to open vocab file: "));
}

TEST(TdtModelLoad, LoadsTheTinyModelAndRefusesBrokenFolders) {
  auto model = load_tdt_model(kModels);
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->vocab_size, 16u);
  EXPECT_EQ(model->vocabulary.blank_id, 15u);
  // A 512-point real transform has 512 / 2 + 1 = 257 bins.
  EXPECT_EQ(model->features.filterbank.bins, 257u);

  Folder f("broken");
  // Each call gets one stage further than the last: the folder, then the vocabulary, then the
  // graphs.
  EXPECT_EQ(load_tdt_model(f.path / "nope").error().display(),
            "Config error: TDT model path must be a directory: " + (f.path / "nope").string());
  EXPECT_EQ(load_tdt_model(f.path).error().display(), "Config error: vocab.txt not found in " + f.path.string());
  f.write("vocab.txt", "a 0\n<blk> 1\n");
  EXPECT_EQ(load_tdt_model(f.path).error().display(), "Config error: No encoder model found in " + f.path.string());
  fs::copy_file(kModels / "encoder-model.int8.onnx", f.path / "encoder-model.int8.onnx");
  fs::copy_file(kModels / "decoder_joint-model.int8.onnx", f.path / "decoder_joint-model.int8.onnx");
  ASSERT_TRUE(load_tdt_model(f.path));
  // The file is still found by name, so the failure comes from ONNX Runtime while it opens the
  // graph.
  fs::resize_file(f.path / "decoder_joint-model.int8.onnx", 100);  // truncated
  auto truncated = load_tdt_model(f.path);
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().display().starts_with("ONNX Runtime error: ")) << truncated.error().display();
}

}  // namespace
}  // namespace murrow::tdt
