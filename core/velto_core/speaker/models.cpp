#include "velto_core/speaker/models.hpp"

#include <cmath>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include "velto_base/digest/sha256.hpp"
#include "velto_base/onnx/session_options.hpp"

namespace velto_core::speaker {

namespace {

std::string shape_text(std::span<const std::int64_t> dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
  return out + "]";
}

std::string names_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

std::string element_text(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "tensor(float)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "tensor(double)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "tensor(float16)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "tensor(int64)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "tensor(int32)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "tensor(int16)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "tensor(int8)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "tensor(uint8)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "tensor(bool)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "tensor(string)";
    default: return fmt::format("tensor(type {})", static_cast<int>(t));
  }
}

// What a declared input or output is: its type text, whether it is an f32 tensor, its shape.
struct Declared {
  std::string name;
  std::string type;
  bool f32_tensor = false;
  bool tensor = false;
  std::vector<std::int64_t> shape;
};

Declared declared(const Ort::TypeInfo& info, std::string name) {
  Declared d;
  d.name = std::move(name);
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
    d.type = "a value that is no tensor";
    return d;
  }
  auto t = info.GetTensorTypeAndShapeInfo();
  d.tensor = true;
  d.type = element_text(t.GetElementType());
  d.f32_tensor = t.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  d.shape = t.GetShape();
  return d;
}

struct Opened {
  Ort::Session session{nullptr};
  std::vector<Declared> inputs;
  std::vector<Declared> outputs;
};

SpeakerModelError model_error(std::string detail) { return {SpeakerModelError::Kind::Model, std::move(detail), {}}; }
SpeakerModelError shape_error(std::string detail) { return {SpeakerModelError::Kind::TensorShape, std::move(detail), {}}; }
SpeakerModelError inference_error(std::string detail) { return {SpeakerModelError::Kind::Inference, std::move(detail), {}}; }

// The steps both loaders share: options, threads, the CPU provider, the session and its
// declared inputs and outputs. A file is checked against the row's digest before any session
// is built from it.
std::expected<Opened, SpeakerModelError> open_session(const SpeakerModelRow& row, const ModelSource& source,
                                                      std::uint32_t intra_threads) {
  auto options = velto_base::onnx::new_session_options();
  if (!options) return std::unexpected(model_error("could not create the onnxruntime environment: " + options.error()));
  try {
    options->SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options->SetIntraOpNumThreads(static_cast<int>(intra_threads));
  } catch (const Ort::Exception& e) {
    return std::unexpected(model_error(fmt::format("could not set intra_threads={}: {}", intra_threads, e.what())));
  }
  try {
    // The CPU provider with its defaults, no arena allocator.
    options->DisableCpuMemArena();
  } catch (const Ort::Exception& e) {
    return std::unexpected(model_error(fmt::format("could not register the CPU execution provider: {}", e.what())));
  }
  Opened o;
  const std::string src = source.text();
  try {
    if (source.embedded) {
      const auto bytes = source.embedded->bytes;
      if (bytes.empty()) {
        return std::unexpected(model_error(src + ": could not load the ONNX model: this program carries no copy of it"));
      }
      o.session = Ort::Session(velto_base::onnx::ort_env(), bytes.data(), bytes.size(), *options);
    } else {
      std::error_code ec;
      if (!std::filesystem::exists(source.file, ec)) {
        return std::unexpected(
            model_error(fmt::format("{}: could not load the ONNX model: File at `{}` does not exist", src, source.file.string())));
      }
      auto digest = velto_base::digest::sha256_file_hex(source.file);
      if (!digest) return std::unexpected(SpeakerModelError{SpeakerModelError::Kind::Io, digest.error(), {}});
      if (*digest != row.sha256) return std::unexpected(SpeakerModelError{SpeakerModelError::Kind::ChecksumMismatch, row.sha256, *digest});
      o.session = Ort::Session(velto_base::onnx::ort_env(), source.file.c_str(), *options);
    }
    Ort::AllocatorWithDefaultOptions alloc;
    for (std::size_t i = 0; i < o.session.GetInputCount(); ++i) {
      o.inputs.push_back(declared(o.session.GetInputTypeInfo(i), o.session.GetInputNameAllocated(i, alloc).get()));
    }
    for (std::size_t i = 0; i < o.session.GetOutputCount(); ++i) {
      o.outputs.push_back(declared(o.session.GetOutputTypeInfo(i), o.session.GetOutputNameAllocated(i, alloc).get()));
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(model_error(fmt::format("{}: could not load the ONNX model: {}", src, e.what())));
  }
  return o;
}

std::vector<std::string> names_of(const std::vector<Declared>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.name);
  return out;
}

float unit_scale(std::span<const float> values, float& norm) {
  float squares = 0.0F;
  for (const float v : values) squares += v * v;
  norm = std::sqrt(squares);
  return squares > 0.0F && std::isfinite(norm) ? norm : 0.0F;
}

class OnnxSpeakerEncoder final : public SpeakerEncoder {
 public:
  OnnxSpeakerEncoder(Opened o, fbank::FbankPlan plan, std::string space, std::uint64_t dim, InputLayout layout)
      : session_(std::move(o.session)),
        input_(o.inputs[0].name),
        output_(o.outputs[0].name),
        plan_(std::move(plan)),
        space_(std::move(space)),
        dim_(dim),
        layout_(layout) {}

  std::expected<std::vector<float>, SpeakerModelError> embed(std::span<const float> clip) override {
    const auto frames = fbank::fbank_features(plan_, clip);
    if (frames.empty()) return std::unexpected(SpeakerModelError{SpeakerModelError::Kind::ClipTooShort, {}, {}});
    const std::size_t t = frames.size();
    const std::size_t mel = plan_.config.mel_bins;
    std::vector<float> data(t * mel);
    for (std::size_t f = 0; f < t; ++f) {
      for (std::size_t b = 0; b < mel; ++b) {
        data[layout_ == InputLayout::FramesFirst ? f * mel + b : b * t + f] = frames[f][b];
      }
    }
    const std::array<std::int64_t, 3> shape = layout_ == InputLayout::FramesFirst
                                                  ? std::array<std::int64_t, 3>{1, static_cast<std::int64_t>(t), static_cast<std::int64_t>(mel)}
                                                  : std::array<std::int64_t, 3>{1, static_cast<std::int64_t>(mel), static_cast<std::int64_t>(t)};
    Ort::Value input{nullptr};
    try {
      auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      input = Ort::Value::CreateTensor<float>(mem, data.data(), data.size(), shape.data(), shape.size());
    } catch (const Ort::Exception& e) {
      return std::unexpected(inference_error(fmt::format("could not build the input tensor: {}", e.what())));
    }
    std::vector<Ort::Value> outputs;
    const char* in_names[] = {input_.c_str()};
    const char* out_names[] = {output_.c_str()};
    try {
      outputs = session_.Run(Ort::RunOptions{nullptr}, in_names, &input, 1, out_names, 1);
    } catch (const Ort::Exception& e) {
      return std::unexpected(inference_error(fmt::format("inference failed: {}", e.what())));
    }
    if (outputs.empty() || !outputs[0].IsTensor()) {
      return std::unexpected(inference_error(fmt::format("the session produced no {} tensor", output_)));
    }
    std::span<const float> values;
    try {
      auto info = outputs[0].GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return std::unexpected(inference_error(fmt::format("could not read {}: it holds {}", output_, element_text(info.GetElementType()))));
      }
      values = {outputs[0].GetTensorData<float>(), info.GetElementCount()};
    } catch (const Ort::Exception& e) {
      return std::unexpected(inference_error(fmt::format("could not read {}: {}", output_, e.what())));
    }
    if (values.size() != dim_) {
      return std::unexpected(shape_error(fmt::format("the model produced {} values, but the registry row declares {}", values.size(), dim_)));
    }
    float norm = 0.0F;
    if (unit_scale(values, norm) == 0.0F) {
      return std::unexpected(inference_error(fmt::format("the embedding has a degenerate L2 norm ({}); refusing to normalise it", norm)));
    }
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[i] / norm;
    return out;
  }

  std::string space_id() const override { return space_; }
  std::uint64_t dimension() const override { return dim_; }

 private:
  Ort::Session session_;
  std::string input_;
  std::string output_;
  fbank::FbankPlan plan_;
  std::string space_;
  std::uint64_t dim_;
  InputLayout layout_;
};

class OnnxSpeechSegmenter final : public SpeechSegmenter {
 public:
  OnnxSpeechSegmenter(Opened o, std::uint64_t classes)
      : session_(std::move(o.session)), input_(o.inputs[0].name), output_(o.outputs[0].name), classes_(classes) {}

  std::expected<std::vector<SpeechTurn>, SegmentationError> segment(std::span<const float> window, std::uint64_t first) override {
    auto fail = [](std::string detail) {
      SegmentationError e;
      e.kind = SegmentationError::Kind::Inference;
      e.detail = std::move(detail);
      return std::unexpected(std::move(e));
    };
    if (window.size() > kSegmenterWindow) {
      SegmentationError e;
      e.kind = SegmentationError::Kind::WindowTooLong;
      e.max = kSegmenterWindow;
      e.got = window.size();
      return std::unexpected(std::move(e));
    }
    buffer_.assign(kSegmenterWindow, 0.0F);
    std::copy(window.begin(), window.end(), buffer_.begin());
    static constexpr std::array<std::int64_t, 3> kShape{1, 1, static_cast<std::int64_t>(kSegmenterWindow)};
    Ort::Value input{nullptr};
    try {
      auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      input = Ort::Value::CreateTensor<float>(mem, buffer_.data(), buffer_.size(), kShape.data(), kShape.size());
    } catch (const Ort::Exception& e) {
      return fail(fmt::format("could not build the input tensor: {}", e.what()));
    }
    std::vector<Ort::Value> outputs;
    const char* in_names[] = {input_.c_str()};
    const char* out_names[] = {output_.c_str()};
    try {
      outputs = session_.Run(Ort::RunOptions{nullptr}, in_names, &input, 1, out_names, 1);
    } catch (const Ort::Exception& e) {
      return fail(fmt::format("inference failed: {}", e.what()));
    }
    if (outputs.empty() || !outputs[0].IsTensor()) return fail(fmt::format("the session produced no {} tensor", output_));
    std::span<const float> values;
    std::vector<std::int64_t> shape;
    try {
      auto info = outputs[0].GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return fail(fmt::format("could not read {}: it holds {}", output_, element_text(info.GetElementType())));
      }
      values = {outputs[0].GetTensorData<float>(), info.GetElementCount()};
      shape = info.GetShape();
    } catch (const Ort::Exception& e) {
      return fail(fmt::format("could not read {}: {}", output_, e.what()));
    }
    const std::uint64_t count = shape.empty() ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(shape.back(), 0));
    if (count != classes_) {
      return fail(fmt::format("the model emitted {} powerset classes, but the registry row says {}", count, classes_));
    }
    return powerset_turns(values, classes_, first, window.size());
  }

  std::size_t max_window_samples() const override { return kSegmenterWindow; }

 private:
  Ort::Session session_;
  std::string input_;
  std::string output_;
  std::uint64_t classes_;
  std::vector<float> buffer_;
};

}  // namespace

namespace {
// Set on the development conversations (bench/speaker_bench, BM_DevDiarization): the generated
// encoder's vectors of two clips of one person agree less than the published network's (a cosine
// of about 0.55 on average), so a segment joins a run at a lower score, and the refine merges only
// speakers that agree across as well as within. With the encoder's four systems joined the refine
// merges from 0.75, where it merged from 0.8: the development conversations' mean after the refine
// 7.9 % where 8.0 (7.7 at 0.72), and the first minute of a person alone, cut into two live
// speakers whose across is 0.78 of their spread within, comes out as one. With them a segment
// joins from 0.56, where it joined from 0.6: over the six leads 12.8 % live and 7.9 after the
// refine where 13.3 and 8.3; a person alone shown as three speakers (63.9 % live) is one.
constexpr float kGeneratedJoinThreshold = 0.56F;
constexpr float kGeneratedMergeThreshold = 0.75F;
// A synthesiser's voices agree closely within and still pass the threshold across: a run holds
// a new segment to the mean score its members joined at, less this (never below the threshold).
constexpr float kGeneratedJoinSpread = 0.15F;
// The refine parts a live speaker whose groups each agree this closely within: above every
// recorded person's group on the development conversations (0.71 at most), below most of the
// synthesisers' voices (0.75 and up).
constexpr float kGeneratedCloseVoiceWithin = 0.75F;
// And agree across at least this much less than the least of those. A run's own margin (0.15)
// kept espeak-ng's two men of the development voices as one (0.83 and 0.94 within, 0.70 across);
// 0.1 parts them, 0.05 and 0 also two made-up women on two of three draws of the training, and
// 0.05 is the more careful of those.
constexpr float kGeneratedCloseVoiceApart = 0.05F;
// The refine joins two live speakers of one cluster of the voice graph, each the other's most
// alike, that are this much more alike than either is to the graph's other clusters. At 0.4 and
// above no development conversation moves on any of three draws of the training (at 0.2 and 0.3
// some do, for the worse too); 0.5 is the more careful of the two.
constexpr float kGeneratedVoiceContrast = 0.5F;
// Above any cosine. On the benchmark's held-out voices the strangers' speakers reach the scores
// of the saved person's own (BM_SavedVoices prints both), so no threshold names people without
// naming strangers: a saved voice is only suggested, and the user confirms it.
constexpr float kNeverAccept = 2.0F;
// A suggestion is a question the user answers, and a wrong yes puts a stranger's voice into the
// person's. On the benchmark's held-out voices this lies above nine in ten strangers' speakers
// (their 90th percentile 0.56) and under every speaker of the person's own (from 0.65); at the
// published model's 0.4 a quarter of strangers' turns were offered as a saved person.
constexpr float kGeneratedSuggestThreshold = 0.6F;
}  // namespace

std::string_view kind_text(SpeakerModelKind kind) { return kind == SpeakerModelKind::Encoder ? "Encoder" : "Segmenter"; }

SpeakerModelRow encoder_row() {
  SpeakerModelRow row;
  row.fbank = fbank::FbankConfig{80, 32768.0F, true, true};
  row.name = "resnet34lm";
  row.bytes = embedded_speaker_encoder_model();
  // The digest of the copy this build carries: the build checked a published file against its
  // pinned digest before embedding it, and a generated model is whatever the generator wrote.
  row.sha256 = velto_base::digest::sha256_hex(std::as_bytes(row.bytes));
  row.licence = generated_speaker_models() ? "Apache-2.0" : "CC-BY-4.0";
  row.source = "Wespeaker/wespeaker-voxceleb-resnet34-LM: voxceleb_resnet34_LM.onnx";
  row.size_bytes = row.bytes.size();
  row.output_width = 256;
  row.pipeline_revision = 1;
  row.kind = SpeakerModelKind::Encoder;
  return row;
}

SpeakerModelRow segmenter_row() {
  SpeakerModelRow row;
  row.name = "pyannote_segmentation_3_0";
  row.bytes = embedded_speaker_segmenter_model();
  row.sha256 = velto_base::digest::sha256_hex(std::as_bytes(row.bytes));
  row.licence = generated_speaker_models() ? "Apache-2.0" : "MIT";
  row.source = "onnx-community/pyannote-segmentation-3.0: onnx/model.onnx";
  row.size_bytes = row.bytes.size();
  row.output_width = 7;
  row.pipeline_revision = 1;
  row.kind = SpeakerModelKind::Segmenter;
  return row;
}

bool generated_speaker_models() {
#ifdef VELTO_SPEAKER_MODELS_GENERATED
  return true;
#else
  return false;
#endif
}

SpeakerTuning models_tuning() {
  SpeakerTuning t;
  if (!generated_speaker_models()) return t;
  t.run_join_threshold = kGeneratedJoinThreshold;
  t.merge_threshold = kGeneratedMergeThreshold;
  t.run_join_spread = kGeneratedJoinSpread;
  t.close_voice_within = kGeneratedCloseVoiceWithin;
  t.close_voice_apart = kGeneratedCloseVoiceApart;
  t.voice_contrast = kGeneratedVoiceContrast;
  t.refine_from_voice_graph = true;
  t.accept_threshold = kNeverAccept;
  t.short_accept_threshold = kNeverAccept;
  t.suggest_threshold = kGeneratedSuggestThreshold;
  return t;
}

std::string embedding_space_id(const SpeakerModelRow& row) {
  return fmt::format("{}:{}:p{}", row.name, row.sha256.substr(0, 16), row.pipeline_revision);
}

std::string ModelSource::text() const { return embedded ? "the embedded " + embedded->name : file.string(); }

std::string SpeakerModelError::text() const {
  switch (kind) {
    case Kind::Io: return "speaker encoder io: " + detail;
    case Kind::ChecksumMismatch: return fmt::format("speaker model checksum mismatch: expected {}, found {}", detail, found);
    case Kind::Model: return "speaker model: " + detail;
    case Kind::TensorShape: return "speaker model tensor shape: " + detail;
    case Kind::Inference: return "speaker inference: " + detail;
    case Kind::ClipTooShort: return "clip is shorter than one 25 ms analysis window";
  }
  return {};
}

std::string SegmentationError::text() const {
  switch (kind) {
    case Kind::Io: return "segmentation model io: " + detail;
    case Kind::ChecksumMismatch: return fmt::format("segmentation model checksum mismatch: expected {}, found {}", detail, found);
    case Kind::Model: return "segmentation model: " + detail;
    case Kind::Inference: return "segmentation inference: " + detail;
    case Kind::WindowTooLong: return fmt::format("this segmenter reads at most {} samples per window, got {}", max, got);
    case Kind::VoiceActivity: return "segmentation voice activity: " + detail;
  }
  return {};
}

std::string SpeakerLaneError::text() const {
  switch (kind) {
    case Kind::EncoderUnavailable: return "the speaker encoder is unavailable: " + detail;
    case Kind::SegmenterUnavailable: return "the speech segmenter is unavailable: " + detail;
    case Kind::LaneUnavailable: return "the speaker lane is unavailable: " + detail;
  }
  return {};
}

std::expected<InputLayout, SpeakerModelError> embedding_input_layout(std::span<const std::int64_t> dims, std::uint64_t mel_bins) {
  const std::string dims_text = shape_text(dims);
  if (dims.size() != 3) {
    return std::unexpected(shape_error(fmt::format(
        "input shape {} has rank {}; this encoder feeds one clip at a time, as [1, T, {}] or [1, {}, T]", dims_text, dims.size(),
        mel_bins, mel_bins)));
  }
  const std::string s = fmt::format("{} with {} mel bins", dims_text, mel_bins);
  if (dims[0] > 1) {
    return std::unexpected(
        shape_error(fmt::format("input shape {} declares a batch axis of {}; this encoder embeds one clip at a time", s, dims[0])));
  }
  const auto is_mel = [mel_bins](std::int64_t d) { return d > 0 && static_cast<std::uint64_t>(d) == mel_bins; };
  const bool second = is_mel(dims[1]);
  const bool third = is_mel(dims[2]);
  if (second && third) {
    return std::unexpected(shape_error(fmt::format("input shape {} is ambiguous: both non-batch axes equal the mel-bin count", s)));
  }
  if (second) return InputLayout::MelFirst;
  if (third) return InputLayout::FramesFirst;
  return std::unexpected(shape_error(
      fmt::format("input shape {} has no axis equal to the mel bins this front end produces; refusing to guess a layout", s)));
}

SpeakerModelError input_tensor_error(const ModelSource& source, std::string_view input, const SpeakerModelError& inner) {
  return shape_error(fmt::format("{} input {}: {}", source.text(), input, inner.text()));
}

std::expected<std::unique_ptr<SpeakerEncoder>, SpeakerModelError> load_embedding_model(const SpeakerModelRow& row,
                                                                                      const ModelSource& source,
                                                                                      std::uint32_t intra_threads) {
  if (!row.fbank) {
    return std::unexpected(model_error(
        fmt::format("{} is a {} row with no fbank config; this loader opens encoder rows only", row.name, kind_text(row.kind))));
  }
  auto o = open_session(row, source, intra_threads);
  if (!o) return std::unexpected(std::move(o.error()));
  const std::string src = source.text();
  if (o->inputs.size() != 1) {
    return std::unexpected(model_error(fmt::format("{}: this encoder feeds one mel-feature tensor, but the model declares {} inputs {}",
                                                   src, o->inputs.size(), names_text(names_of(o->inputs)))));
  }
  const auto& in = o->inputs[0];
  if (!in.f32_tensor) {
    return std::unexpected(shape_error(fmt::format("{} input {} is {}; this encoder feeds f32 log-mel frames", src, in.name, in.type)));
  }
  auto layout = embedding_input_layout(in.shape, row.fbank->mel_bins);
  if (!layout) return std::unexpected(input_tensor_error(source, in.name, layout.error()));
  if (o->outputs.size() != 1) {
    return std::unexpected(model_error(fmt::format("{}: expected one embedding output, found {} {}", src, o->outputs.size(),
                                                   names_text(names_of(o->outputs)))));
  }
  const auto& out = o->outputs[0];
  if (out.tensor && !out.shape.empty() && out.shape.back() > 0 && static_cast<std::uint64_t>(out.shape.back()) != row.output_width) {
    return std::unexpected(shape_error(fmt::format("{} declares a {}-value embedding, but the {} registry row says {}", src,
                                                   out.shape.back(), row.name, row.output_width)));
  }
  return std::make_unique<OnnxSpeakerEncoder>(std::move(*o), fbank::fbank_plan(*row.fbank), embedding_space_id(row), row.output_width,
                                              *layout);
}

std::expected<std::unique_ptr<SpeechSegmenter>, SpeakerModelError> load_segmentation_model(const SpeakerModelRow& row,
                                                                                          const ModelSource& source,
                                                                                          std::uint32_t intra_threads) {
  if (row.kind != SpeakerModelKind::Segmenter) {
    return std::unexpected(
        model_error(fmt::format("{} is a {} row; this loader opens the segmenter's own row", row.name, kind_text(row.kind))));
  }
  auto o = open_session(row, source, intra_threads);
  if (!o) return std::unexpected(std::move(o.error()));
  const std::string src = source.text();
  if (o->inputs.size() != 1) {
    return std::unexpected(model_error(fmt::format("{}: this segmenter feeds one waveform, but the model declares {} inputs {}", src,
                                                   o->inputs.size(), names_text(names_of(o->inputs)))));
  }
  const auto& in = o->inputs[0];
  if (!in.f32_tensor) {
    return std::unexpected(model_error(fmt::format("{} input {} is {}; this segmenter feeds a raw f32 waveform", src, in.name, in.type)));
  }
  static constexpr std::int64_t kWanted[] = {1, 1, static_cast<std::int64_t>(kSegmenterWindow)};
  bool fits = in.shape.size() == 3;
  for (std::size_t i = 0; fits && i < 3; ++i) fits = in.shape[i] <= 0 || in.shape[i] == kWanted[i];
  if (!fits) {
    return std::unexpected(model_error(fmt::format("{} input {} is {}; this segmenter feeds one [1, 1, {}] f32 waveform", src, in.name,
                                                   shape_text(in.shape), kSegmenterWindow)));
  }
  if (o->outputs.size() != 1) {
    return std::unexpected(model_error(
        fmt::format("{}: expected one powerset output, found {} {}", src, o->outputs.size(), names_text(names_of(o->outputs)))));
  }
  const auto& out = o->outputs[0];
  if (!out.f32_tensor) {
    return std::unexpected(
        model_error(fmt::format("{} output {} is {}; this segmenter reads f32 powerset logits", src, out.name, out.type)));
  }
  return std::make_unique<OnnxSpeechSegmenter>(std::move(*o), row.output_width);
}

std::expected<SpeakerModels, SpeakerLaneError> load_embedded_speaker_models() {
  SpeakerModels models;
  const auto enc = encoder_row();
  auto encoder = load_embedding_model(enc, ModelSource{&enc, {}}, 1);
  if (!encoder) return std::unexpected(SpeakerLaneError{SpeakerLaneError::Kind::EncoderUnavailable, encoder.error().text()});
  const auto seg = segmenter_row();
  auto segmenter = load_segmentation_model(seg, ModelSource{&seg, {}}, 1);
  if (!segmenter) {
    SegmentationError e;
    e.kind = SegmentationError::Kind::Model;
    e.detail = segmenter.error().text();
    return std::unexpected(SpeakerLaneError{SpeakerLaneError::Kind::SegmenterUnavailable, e.text()});
  }
  models.encoder = std::move(*encoder);
  models.segmenter = std::move(*segmenter);
  return models;
}

std::vector<SpeechTurn> powerset_turns(std::span<const float> logits, std::size_t classes, std::uint64_t first, std::size_t real) {
  std::vector<SpeechTurn> turns;
  if (classes == 0 || real < 991) return turns;
  const std::size_t described = (real - 990 + 269) / 270;
  const std::size_t frames = std::min(described, logits.size() / classes);
  auto boundary = [first](std::size_t i) { return first + 855 + 270 * static_cast<std::uint64_t>(i); };
  // Frame kinds: 0 silence, 1..3 one speaker (class), 4..6 overlap.
  auto kind_of = [&](std::size_t f) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < classes; ++c) {
      if (logits[f * classes + c] > logits[f * classes + best]) best = c;
    }
    return best;
  };
  std::size_t f = 0;
  while (f < frames) {
    const std::size_t k = kind_of(f);
    std::size_t g = f + 1;
    while (g < frames) {
      const std::size_t k2 = kind_of(g);
      const bool same = k == k2 || (k >= 4 && k2 >= 4);
      if (!same) break;
      ++g;
    }
    const std::uint64_t start = boundary(f);
    const std::uint64_t end = g < frames ? boundary(g) : first + real;
    if (k != 0 && end > start) {
      SpeechTurn t;
      t.start = start;
      t.end = end;
      t.single = k <= 3;
      t.overlap = !t.single;
      t.speaker = static_cast<std::uint8_t>(t.single ? k - 1 : k);
      turns.push_back(t);
    }
    f = g;
  }
  return turns;
}

}  // namespace velto_core::speaker
