/*
 * Scores one window of audio at a time with the Silero network through ONNX Runtime.
 * load_silero_vad builds the session from the embedded bytes, and the base class's run and resume
 * cut the audio and call score_window for each window. What the network must remember between
 * windows lives in the caller's memory vector, not in the engine, so each stream needs its own
 * vector and its windows in order. Runtime exceptions around loading and inference are turned into
 * error strings.
 */
#include "velto_asr/vad/silero_vad.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include "velto_base/onnx/session_options.hpp"

namespace velto_asr::vad {
namespace {

// Pairs names with values by position and stops at the shorter list; null when the name is absent.
// The pointer is into values and lives no longer than it.
const Ort::Value* find_output(const std::vector<std::string>& names, const std::vector<Ort::Value>& values,
                              std::string_view name) {
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == name) return &values[i];
  }
  return nullptr;
}

// The float contents of an output tensor, or the runtime's error.
[[nodiscard]] std::expected<std::span<const float>, std::string> read_floats(const Ort::Value& value) {
  try {
    auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return std::unexpected(std::string("the tensor does not hold 32-bit floats"));
    }
    // A view of the tensor's own buffer, not a copy: the Ort::Value must outlive the span.
    return std::span<const float>(value.GetTensorData<float>(), info.GetElementCount());
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

SileroVad::SileroVad(std::unique_ptr<Ort::Session> session, float threshold)
    : session_(std::move(session)), threshold_(threshold) {}
// Defaulted here, not in the header, because the header only forward-declares Ort::Session and
// unique_ptr needs the whole type to delete it.
SileroVad::~SileroVad() = default;
SileroVad::SileroVad(SileroVad&&) noexcept = default;
SileroVad& SileroVad::operator=(SileroVad&&) noexcept = default;

std::string_view SileroVad::name() const {
  // Built once and kept for the life of the program, so the returned view stays valid.
  static const std::string label = "silero-vad (" + velto_base::onnx::runtime_label() + ")";
  return label;
}

// Narrows the base class's check, which takes any rate above 0.
std::expected<void, std::string> SileroVad::check_rate(std::uint32_t sample_rate) const {
  if (sample_rate != kSileroSampleRate) {
    return std::unexpected(fmt::format("silero VAD only supports {} Hz input in this build, got {} Hz",
                                       kSileroSampleRate, sample_rate));
  }
  return {};
}

std::expected<float, std::string> SileroVad::score_window(std::span<const float> samples, std::vector<float>& memory) {
  // A new stream passes an empty vector, which becomes 256 zeros of state and 64 zeros of context.
  if (memory.size() != kSileroStateLen + kSileroContext) memory.assign(kSileroStateLen + kSileroContext, 0.0f);
  // Splits memory in two: state before this point, context from it on. The iterator is used again
  // at the end, so memory must not be resized in between.
  const auto context = memory.begin() + static_cast<std::ptrdiff_t>(kSileroStateLen);
  auto cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The model's streaming input: the last samples of the previous window, then the window.
  // Without them each window starts cold and a phrase's onset is found late.
  std::array<float, kSileroContext + kSileroWindow> window{};
  std::copy(context, memory.end(), window.begin());
  // A short window leaves zeros behind it: 488 samples fill places 64 to 551 of 576, and the last
  // 24 stay zero. Samples beyond a full window are ignored.
  std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), kSileroWindow)),
            window.begin() + kSileroContext);
  std::array<float, kSileroStateLen> state_in{};
  std::copy(memory.begin(), context, state_in.begin());
  std::int64_t rate = kSileroSampleRate;
  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(window.size())};
  // 2 x 1 x 128 is 256, which must equal kSileroStateLen.
  const std::array<std::int64_t, 3> state_shape{2, 1, 128};
  const char* input_names[] = {"input", "state", "sr"};
  const std::vector<std::string> output_names = {"output", "stateN"};
  const char* output_name_ptrs[] = {"output", "stateN"};

  std::vector<Ort::Value> inputs;
  inputs.reserve(3);
  try {
    // The tensors built here borrow window, state_in and rate without copying them, so all three
    // must stay in scope until Run returns.
    inputs.push_back(Ort::Value::CreateTensor<float>(cpu, window.data(), window.size(), input_shape.data(),
                                                     input_shape.size()));
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("failed to build \"input\" tensor: {}", e.what()));
  }
  try {
    inputs.push_back(Ort::Value::CreateTensor<float>(cpu, state_in.data(), state_in.size(), state_shape.data(),
                                                     state_shape.size()));
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("failed to build \"state\" tensor: {}", e.what()));
  }
  try {
    // No dimensions: the rate goes in as a scalar.
    inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(cpu, &rate, 1, nullptr, 0));
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("failed to build \"sr\" tensor: {}", e.what()));
  }

  std::vector<Ort::Value> outputs;
  try {
    outputs = session_->Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), inputs.size(), output_name_ptrs, 2);
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("silero inference failed: {}", e.what()));
  }

  const Ort::Value* output = find_output(output_names, outputs, "output");
  if (output == nullptr || !output->IsTensor()) {
    return std::unexpected(std::string("silero session produced no \"output\" tensor"));
  }
  auto probs = read_floats(*output);
  if (!probs) return std::unexpected(fmt::format("could not read \"output\" tensor: {}", probs.error()));
  if (probs->empty()) return std::unexpected(std::string("silero \"output\" tensor was empty"));
  // Copied out as a plain float, since probs views a tensor that outputs owns.
  const float probability = probs->front();

  const Ort::Value* next = find_output(output_names, outputs, "stateN");
  if (next == nullptr || !next->IsTensor()) {
    return std::unexpected(std::string("silero session produced no \"stateN\" tensor"));
  }
  auto next_state = read_floats(*next);
  if (!next_state) return std::unexpected(fmt::format("could not read \"stateN\" tensor: {}", next_state.error()));
  // Checked before the copy below, which would otherwise run into the context or past the end of
  // memory.
  if (next_state->size() != kSileroStateLen) {
    return std::unexpected(fmt::format("silero \"stateN\" tensor had unexpected length {} (expected {})",
                                       next_state->size(), kSileroStateLen));
  }
  // Memory changes only now, after every check, so a failed inference does not leave a
  // half-updated state.
  std::copy(next_state->begin(), next_state->end(), memory.begin());
  // The last 64 samples of this window, places 512 to 575, become the context in front of the next
  // one.
  std::copy(window.end() - kSileroContext, window.end(), context);
  return probability;
}

std::expected<SileroVad, std::string> load_silero_vad(float threshold) {
  auto options = velto_base::onnx::new_session_options();
  if (!options) return std::unexpected("failed to create the session builder: " + options.error());
  try {
    options->SetGraphOptimizationLevel(velto_base::onnx::kOptimizeLayout);
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("failed to set optimization level: {}", e.what()));
  }
  try {
    // With one thread the operators run on the calling thread, with no pool of workers.
    options->SetIntraOpNumThreads(1);
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("failed to set intra-op threads: {}", e.what()));
  }
  const auto bytes = silero_vad_model_bytes();
  try {
    auto session = std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), bytes.data(), bytes.size(), *options);
    return SileroVad(std::move(session), threshold);
  } catch (const Ort::Exception& e) {
    return std::unexpected(fmt::format("failed to load the embedded silero VAD model: {}", e.what()));
  }
}

}  // namespace velto_asr::vad
