/*
 * Checks the front end, both model loaders, the loaded models and the powerset decoder, from raw
 * samples through to turns. The loader tests take small ONNX files from a directory set at build
 * time, pair each with a registry row and compare the complete error text, so a change of wording
 * in a loader shows up here as a failure. The embedded-model test instead runs whatever copies the
 * program carries and checks widths, unit length and positions. The last test needs no model: it
 * feeds hand-made logits to the decoder.
 */
#include "velto_core/speaker/models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "velto_base/digest/sha256.hpp"
#include "velto_core/speaker/fbank.hpp"

namespace velto_core::speaker {
namespace {

const std::filesystem::path kModels = VELTO_TEST_MODELS_DIR;

// The null row pointer is what makes the loader read the path instead of embedded bytes.
ModelSource file(const char* name) { return ModelSource{nullptr, kModels / name}; }

// A row whose digest is the file's, so that the file passes the checksum step.
SpeakerModelRow row_for(SpeakerModelRow row, const char* name) {
  // Only the digest changes. Name, kind, output width and fbank settings stay those of the
  // registry row, so the checks after the checksum still compare the file with 256 values and 80
  // mel bins.
  row.sha256 = *velto_base::digest::sha256_file_hex(kModels / name);
  return row;
}

// A sine sampled at 16 kHz, starting at phase zero, with the amplitude as a fraction of full
// scale.
std::vector<float> tone(std::size_t n, double hz, double amplitude = 0.3) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / 16000.0));
  return out;
}

TEST(SpeakerFbank, FrameCountsSilenceAndNormalisation) {
  auto plan = fbank::fbank_plan({80, 32768.0F, true, false});
  // A window is 400 samples and the hop 160, with no padding: the count is 1 + (n - 400) / 160
  // rounded down, and 0 below 400. So 559 samples still give one frame and 560 give the second.
  const std::pair<std::size_t, std::size_t> counts[] = {{399, 0}, {400, 1}, {559, 1}, {560, 2}};
  for (const auto& [samples, frames] : counts) EXPECT_EQ(fbank::fbank_features(plan, std::vector<float>(samples)).size(), frames);
  // All-zero audio must give a finite floor in each band, not the minus infinity of log(0). 800
  // samples make three frames, so index 1 exists.
  const auto silence = fbank::fbank_features(plan, std::vector<float>(800));
  for (const float v : silence[1]) EXPECT_NEAR(v, -15.942385F, 1e-5F);

  auto normalised = fbank::fbank_plan({80, 32768.0F, false, true});
  // One second gives 1 + 15600 / 160 = 98 frames. Normalisation subtracts each band's mean over
  // time, so each band must sum to about zero across the frames; the tolerance is on the sum, not
  // on the mean.
  const auto frames = fbank::fbank_features(normalised, tone(16000, 440));
  ASSERT_EQ(frames.size(), 98U);
  for (std::size_t b = 0; b < 80; ++b) {
    double sum = 0;
    for (const auto& f : frames) sum += f[b];
    EXPECT_NEAR(sum, 0.0, 1e-2) << b;
  }
  // A 1 kHz tone peaks in the band whose centre lies nearest 1 kHz.
  const auto peak = fbank::fbank_features(plan, tone(4000, 1000))[3];
  const auto at = std::max_element(peak.begin(), peak.end()) - peak.begin();
  // Rebuilds the filter centres: 80 triangles between 20 Hz and 8 kHz need 82 evenly spaced mel
  // points, hence 81 steps, and band `at` is centred at + 1 steps above the low edge. For 1 kHz
  // the nearest is band 27, at about 1004 Hz; the 60 Hz tolerance also admits a direct neighbour.
  const double low = 1127 * std::log(1 + 20 / 700.0), delta = (1127 * std::log(1 + 8000 / 700.0) - low) / 81;
  const double centre = 700 * (std::exp((low + (at + 1) * delta) / 1127) - 1);
  EXPECT_NEAR(centre, 1000, 60);
}

TEST(SpeakerModelLoaders, AcceptedAndRefusedShapes) {
  const auto enc = encoder_row();
  const auto seg = segmenter_row();
  struct Case {
    const char* file;
    bool encoder;
    std::string error;  // empty: accepted
  };
  // Must match how the loader prints the path, so the directory setting should not end in a slash
  // of its own.
  const std::string p = kModels.string() + "/";
  // The prefix "speaker model tensor shape:" appears twice where the layout check's error is
  // wrapped by input_tensor_error, which quotes the inner text whole. Some files go to both
  // loaders, since each words its refusal for its own input.
  const Case cases[] = {
      {"speaker_encoder.onnx", true, ""},
      {"speaker_encoder_mel_first.onnx", true, ""},
      {"speaker_encoder_255.onnx", true, ""},  // a dynamic last axis passes
      {"speaker_encoder_192.onnx", true,
       "speaker model tensor shape: " + p + "speaker_encoder_192.onnx declares a 192-value embedding, but the resnet34lm registry row says 256"},
      {"speaker_encoder_ambiguous.onnx", true,
       "speaker model tensor shape: " + p + "speaker_encoder_ambiguous.onnx input feats: speaker model tensor shape: input shape [1, 80, 80] "
       "with 80 mel bins is ambiguous: both non-batch axes equal the mel-bin count"},
      {"speaker_encoder_no_mel.onnx", true,
       "speaker model tensor shape: " + p + "speaker_encoder_no_mel.onnx input feats: speaker model tensor shape: input shape [1, 64, -1] "
       "with 80 mel bins has no axis equal to the mel bins this front end produces; refusing to guess a layout"},
      {"speaker_encoder_batch2.onnx", true,
       "speaker model tensor shape: " + p + "speaker_encoder_batch2.onnx input feats: speaker model tensor shape: input shape [2, -1, 80] "
       "with 80 mel bins declares a batch axis of 2; this encoder embeds one clip at a time"},
      {"speaker_encoder_rank2.onnx", true,
       "speaker model tensor shape: " + p + "speaker_encoder_rank2.onnx input feats: speaker model tensor shape: input shape [-1, 80] has "
       "rank 2; this encoder feeds one clip at a time, as [1, T, 80] or [1, 80, T]"},
      {"speaker_int_input.onnx", true,
       "speaker model tensor shape: " + p + "speaker_int_input.onnx input input_values is tensor(int64); this encoder feeds f32 log-mel frames"},
      {"speaker_two_inputs.onnx", true,
       "speaker model: " + p + "speaker_two_inputs.onnx: this encoder feeds one mel-feature tensor, but the model declares 2 inputs [\"a\", \"b\"]"},
      {"speaker_segmenter.onnx", false, ""},
      {"speaker_segmenter_dynamic.onnx", false, ""},
      {"speaker_segmenter_80000.onnx", false,
       "speaker model: " + p + "speaker_segmenter_80000.onnx input input_values is [1, 1, 80000]; this segmenter feeds one [1, 1, 160000] f32 waveform"},
      {"speaker_segmenter_rank2.onnx", false,
       "speaker model: " + p + "speaker_segmenter_rank2.onnx input input_values is [1, 160000]; this segmenter feeds one [1, 1, 160000] f32 waveform"},
      {"speaker_two_inputs.onnx", false,
       "speaker model: " + p + "speaker_two_inputs.onnx: this segmenter feeds one waveform, but the model declares 2 inputs [\"a\", \"b\"]"},
      {"speaker_int_input.onnx", false,
       "speaker model: " + p + "speaker_int_input.onnx input input_values is tensor(int64); this segmenter feeds a raw f32 waveform"},
      {"speaker_two_outputs.onnx", false,
       "speaker model: " + p + "speaker_two_outputs.onnx: expected one powerset output, found 2 [\"x\", \"y\"]"},
      {"speaker_int_output.onnx", false,
       "speaker model: " + p + "speaker_int_output.onnx output logits is tensor(int64); this segmenter reads f32 powerset logits"},
  };
  // An accepted model leaves `got` empty, which equals the empty expected text; a refusal is
  // compared word for word.
  for (const auto& c : cases) {
    std::string got;
    if (c.encoder) {
      auto r = load_embedding_model(row_for(enc, c.file), file(c.file), 1);
      got = r ? "" : r.error().text();
    } else {
      auto r = load_segmentation_model(row_for(seg, c.file), file(c.file), 1);
      got = r ? "" : r.error().text();
    }
    EXPECT_EQ(got, c.error) << c.file;
  }

  // Refused before any session is built.
  EXPECT_EQ(load_embedding_model(seg, ModelSource{&seg, {}}, 1).error().text(),
            "speaker model: pyannote_segmentation_3_0 is a Segmenter row with no fbank config; this loader opens encoder rows only");
  EXPECT_EQ(load_segmentation_model(enc, ModelSource{&enc, {}}, 1).error().text(),
            "speaker model: resnet34lm is a Encoder row; this loader opens the segmenter's own row");
  // The row goes in unchanged because there is no file to hash. The expected text names the absent
  // file, so its absence is reported ahead of any digest mismatch.
  EXPECT_EQ(load_embedding_model(enc, file("missing.onnx"), 1).error().text(),
            "speaker model: " + p + "missing.onnx: could not load the ONNX model: File at `" + p + "missing.onnx` does not exist");
  // A file that is not the row's model is refused before a session is built from it.
  auto other = load_embedding_model(enc, file("speaker_encoder.onnx"), 1);
  // With generated models the row may describe this very file, and then loading it is right. The
  // refusal is demanded only when the digests differ or the published networks are built in.
  if (!generated_speaker_models() || enc.sha256 != row_for(enc, "speaker_encoder.onnx").sha256) {
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, SpeakerModelError::Kind::ChecksumMismatch);
  }
}

TEST(SpeakerModelLoaders, EmbeddedModelsEmbedAndSegment) {
  auto models = load_embedded_speaker_models();
  ASSERT_TRUE(models) << models.error().text();
  EXPECT_EQ(models->segmenter->max_window_samples(), 160000U);
  EXPECT_TRUE(models->encoder->space_id().starts_with("resnet34lm:"));
  EXPECT_TRUE(models->encoder->space_id().ends_with(":p1"));
  // The id is 10 characters of name, a colon, 16 digest characters and ":p1", 30 in all.
  EXPECT_EQ(models->encoder->space_id().size(), std::string("resnet34lm::p1").size() + 16);

  EXPECT_EQ(models->encoder->embed(std::vector<float>(399)).error().text(), "clip is shorter than one 25 ms analysis window");
  // 400 samples is the shortest clip that yields a frame, 560 yields two and 32000 yields 198: the
  // vector's width must not depend on the clip's length.
  for (const std::size_t n : {400, 560, 32000}) {
    auto e = models->encoder->embed(tone(n, 220));
    ASSERT_TRUE(e) << e.error().text();
    ASSERT_EQ(e->size(), 256U);
    float squares = 0;
    for (const float v : *e) squares += v * v;
    EXPECT_NEAR(squares, 1.0F, 1e-4F);
  }

  // One sample over the limit is refused, not cut short.
  auto too_long = models->segmenter->segment(std::vector<float>(160001), 0);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "this segmenter reads at most 160000 samples per window, got 160001");
  // One second of tone between silences, in a window starting at sample 1000.
  std::vector<float> window(48000, 0.0F);
  // The tone fills samples 16000 to 32000 of the window; adding the window's first sample, 1000,
  // gives the expected 17000 to 33000. The tolerance of 700 samples is under three 270-sample
  // frames. The window is 3 s, so lengths below the maximum must work too.
  const auto t = tone(16000, 300);
  std::copy(t.begin(), t.end(), window.begin() + 16000);
  auto turns = models->segmenter->segment(window, 1000);
  ASSERT_TRUE(turns) << turns.error().text();
  ASSERT_EQ(turns->size(), 1U);
  EXPECT_NEAR(static_cast<double>((*turns)[0].start), 17000, 700);
  EXPECT_NEAR(static_cast<double>((*turns)[0].end), 33000, 700);
  EXPECT_TRUE((*turns)[0].single);
}

TEST(SpeakerModelLoaders, EncoderOutputChecks) {
  const auto enc = encoder_row();
  // The file's last output axis is dynamic, so the loader cannot know the width; the mismatch can
  // only surface once embed has a real output to count.
  auto short_out = load_embedding_model(row_for(enc, "speaker_encoder_255.onnx"), file("speaker_encoder_255.onnx"), 1);
  ASSERT_TRUE(short_out);
  EXPECT_EQ((*short_out)->embed(tone(4000, 200)).error().text(),
            "speaker model tensor shape: the model produced 255 values, but the registry row declares 256");
  // An all-zero output has length 0, and dividing by it would give NaN values that spoil later
  // cosines, so embed must return an error.
  auto zero = load_embedding_model(row_for(enc, "speaker_encoder_zero.onnx"), file("speaker_encoder_zero.onnx"), 1);
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)->embed(tone(4000, 200)).error().text(),
            "speaker inference: the embedding has a degenerate L2 norm (0); refusing to normalise it");
  // Both layouts give the same vector for the same clip.
  auto frames_first = load_embedding_model(row_for(enc, "speaker_encoder.onnx"), file("speaker_encoder.onnx"), 1);
  // The same clip goes through both axis orders; a missing or wrong transpose would make the
  // vectors differ by far more than the tolerance.
  auto mel_first = load_embedding_model(row_for(enc, "speaker_encoder_mel_first.onnx"), file("speaker_encoder_mel_first.onnx"), 1);
  ASSERT_TRUE(frames_first) << frames_first.error().text();
  ASSERT_TRUE(mel_first) << mel_first.error().text();
  const auto a = (*frames_first)->embed(tone(8000, 180)).value();
  const auto b = (*mel_first)->embed(tone(8000, 180)).value();
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-4F);
}

TEST(SpeakerSegments, PowersetFramesBecomeTurns) {
  // Four frames of real audio (2,000 samples): speaker 0, speaker 0, silence, speaker 0.
  std::vector<float> logits(589 * 7, 0.0F);
  // Raises one class above the zeros. A frame left unmarked is a tie at zero, which goes to class
  // 0, silence; class 1 is speaker 0.
  auto mark = [&](std::size_t frame, std::size_t cls) { logits[frame * 7 + cls] = 1.0F; };
  mark(0, 1);
  mark(1, 1);
  mark(3, 1);
  mark(4, 2);  // beyond the real audio: ignored
  const std::uint64_t b = 5000;
  // Frame i starts 855 + 270 * i samples into the window: frames 0 and 1 end where frame 2 starts,
  // at 1395, and frame 3 starts at 1665. A turn still open at the last real frame runs to the end
  // of the audio, 2000, not to the next frame's start.
  EXPECT_EQ(powerset_turns(logits, 7, b, 2000),
            (std::vector<SpeechTurn>{{b + 855, b + 1395, true, 0, false}, {b + 1665, b + 2000, true, 0, false}}));
  // The first frame needs 991 samples and each further one 270 more, so 990 give none, and 2000
  // give 1 + 1009 / 270 = 4.
  EXPECT_TRUE(powerset_turns(logits, 7, b, 990).empty());
  EXPECT_EQ(powerset_turns(logits, 7, b, 991).size(), 1U);
  // Overlap frames of different classes form one turn; equal scores go to the lower class.
  std::vector<float> overlap(3 * 7, 0.0F);
  overlap[0 * 7 + 4] = 1;
  overlap[1 * 7 + 6] = 1;
  overlap[2 * 7 + 0] = 1;
  overlap[2 * 7 + 3] = 1;
  // Only three frames of logits are given although the length would allow 589, so the logits bound
  // the count too.
  auto turns = powerset_turns(overlap, 7, 0, 160000);
  ASSERT_EQ(turns.size(), 1U);
  // Frame 2 ties classes 0 and 3 and so is silence, which closes the turn at 1395. The turn keeps
  // class 4, from its first frame.
  EXPECT_EQ(turns[0], (SpeechTurn{855, 1395, false, 4, true}));
}

}  // namespace
}  // namespace velto_core::speaker
