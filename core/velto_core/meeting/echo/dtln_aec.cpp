/*
 * Cancels echo in steps of 128 samples. Each call slides the microphone and reference windows by
 * one step, runs the network over them and overlap-adds its frame into an accumulator whose oldest
 * block is the output. All buffers, sessions and transform plans live in one heap object that
 * loading fills completely before a caller gets it. Every step depends on the state left by the
 * one before, so blocks must arrive in order, and a gap or new stream calls for a reset. Errors
 * travel as strings up to the process call, which turns them into delayed microphone output.
 */
#include "velto_core/meeting/echo/dtln_aec.hpp"

#include <kiss_fftr.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <string_view>
#include <vector>

#include "velto_base/logging/log.hpp"
#include "velto_base/onnx/session_options.hpp"

namespace velto_core::meeting::echo {
namespace {

constexpr const char* kAecTarget = "velto_core::capture::dtln_aec";
// 257 bins are what a real transform of 512 samples yields: 512 / 2 + 1.
constexpr std::array<std::int64_t, 3> kBinsShape{1, 1, static_cast<std::int64_t>(kAecBins)};
constexpr std::array<std::int64_t, 3> kWindowShape{1, 1, static_cast<std::int64_t>(kAecWindow)};

// Each step that can fail puts its own prefix on the error, so the text alone tells which setting
// or model was refused. ONNX Runtime throws; nothing here lets its exceptions pass to the caller.
std::expected<Ort::Session, std::string> embedded_session_new(std::span<const std::uint8_t> model) {
  auto options = velto_base::onnx::new_session_options();
  if (!options) return std::unexpected("session builder: " + options.error());
  try {
    options->SetGraphOptimizationLevel(velto_base::onnx::kOptimizeLayout);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("optimization level: ") + e.what());
  }
  try {
    // With one thread the operators run on the calling thread, with no pool to wake for each short
    // step.
    options->SetIntraOpNumThreads(1);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("intra-op threads: ") + e.what());
  }
  // Checked before the session is built so that an empty model gets a message of its own; it keeps
  // the "embedded model: " prefix that the tests expect of load failures.
  if (model.empty()) return std::unexpected(std::string("embedded model: this program carries no echo canceller model"));
  try {
    return Ort::Session(velto_base::onnx::ort_env(), model.data(), model.size(), *options);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("embedded model: ") + e.what());
  }
}

// The recurrent state's shape as the model declares it: the published network's is
// [1, 2, 512, 2]; a generated model may carry a longer one. Every dimension must be fixed.
std::expected<std::vector<std::int64_t>, std::string> declared_state_shape(Ort::Session& session, const char* name) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
      if (std::string_view(session.GetInputNameAllocated(i, allocator).get()) != name) continue;
      // The shape info is only a view into `type`, which therefore has to stay a named variable
      // while `info` is in use.
      const auto type = session.GetInputTypeInfo(i);
      const auto info = type.GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return std::unexpected(fmt::format("embedded model: \"{}\" is not a float tensor", name));
      auto shape = info.GetShape();
      // ONNX Runtime reports a dimension left open as -1. The state buffers are allocated once
      // from this shape, so an open dimension, or a scalar without dimensions, cannot be used.
      if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d <= 0; })) {
        return std::unexpected(fmt::format("embedded model: \"{}\" has no fixed shape", name));
      }
      return shape;
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("embedded model: ") + e.what());
  }
  return std::unexpected(fmt::format("embedded model: the model has no input \"{}\"", name));
}

// Whether a generated stage 1 says it passes the microphone unmasked; the published one does not.
bool declares_passing_microphone(Ort::Session& session) {
  // A missing key gives a null value and counts as no, as does a failed lookup: stage 1 then
  // simply runs.
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    const auto meta = session.GetModelMetadata();
    const auto value = meta.LookupCustomMetadataMapAllocated("passes_microphone", allocator);
    return value && std::string_view(value.get()) == "true";
  } catch (const Ort::Exception&) {
    return false;
  }
}

// How many steps between its passes a generated stage 2 says the host may skip (their frame is
// silence, and their state the same with its first value counting them); the published one
// says nothing and runs every step.
std::size_t declared_steps_between_passes(Ort::Session& session) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    const auto meta = session.GetModelMetadata();
    const auto value = meta.LookupCustomMetadataMapAllocated("steps_between_passes", allocator);
    if (!value) return 0;
    const std::string_view text(value.get());
    // Just a single digit from 1 to 9 is accepted. Other text, such as "0" or "12", gives 0, which
    // makes stage 2 run on every step.
    if (text.size() != 1 || text[0] < '1' || text[0] > '9') return 0;
    return static_cast<std::size_t>(text[0] - '0');
  } catch (const Ort::Exception&) {
    return 0;
  }
}

// The product of the dimensions, for example 1 * 2 * 512 * 2 = 2048 floats. It relies on
// declared_state_shape having refused dimensions of zero or less.
std::size_t element_count(const std::vector<std::int64_t>& shape) {
  std::size_t n = 1;
  for (const auto d : shape) n *= static_cast<std::size_t>(d);
  return n;
}

}  // namespace

// Everything one canceller keeps between steps, along with scratch buffers held here so that a
// step does not allocate them anew.
struct DtlnAec::Impl {
  // Owns one kiss_fft plan. Copying is deleted because two owners would free the same plan;
  // freeing a null one does nothing, so a load that stops early can still destroy its Impl.
  struct FftPlan {
    kiss_fftr_cfg cfg = nullptr;
    FftPlan() = default;
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;
    ~FftPlan() { kiss_fftr_free(cfg); }
  };
  Ort::Session stage1{nullptr};
  Ort::Session stage2{nullptr};
  // Tells ONNX Runtime that the tensors lie in CPU memory; tensors made with it wrap the buffers
  // below and do not copy them.
  Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  FftPlan forward;
  FftPlan inverse;
  std::array<float, kAecWindow> transform_input{};
  // Holds the microphone's transform, is then masked in place and finally feeds the inverse
  // transform.
  std::array<kiss_fft_cpx, kAecBins> mic_spectrum{};
  std::array<kiss_fft_cpx, kAecBins> ref_spectrum{};
  std::array<float, kAecWindow> estimate{};
  std::vector<std::int64_t> state1_shape;
  std::vector<std::int64_t> state2_shape;
  std::vector<float> state1;
  std::vector<float> state2;
  // Both windows run from oldest to newest: a new block enters at index 384 and reaches index 0
  // three steps later.
  std::array<float, kAecWindow> mic_window{};
  std::array<float, kAecWindow> ref_window{};
  std::array<float, kAecWindow> accumulator{};
  std::array<float, kAecBins> mic_mag{};
  std::array<float, kAecBins> ref_mag{};
  std::array<float, kAecBins> mask{};
  std::array<float, kAecWindow> frame{};
  // A run writes its new state here, and the swap with the current state follows only on success,
  // so a failed run leaves that stage's state as it was.
  std::vector<float> next_state1;
  std::vector<float> next_state2;
  // Counts over the object's whole life; a reset does not clear it.
  std::uint64_t failed_blocks = 0;
  bool stage1_passes = false;
  std::size_t stage2_waits = 0;

  std::expected<void, std::string> transform(const std::array<float, kAecWindow>& in, std::array<kiss_fft_cpx, kAecBins>& out,
                                             const char* what) {
    if (forward.cfg == nullptr) return std::unexpected(fmt::format("{}: no transform plan", what));
    transform_input = in;
    kiss_fftr(forward.cfg, transform_input.data(), out.data());
    return {};
  }

  // Borrows a buffer and its shape for one run. The pointer is not const because tensor creation
  // takes a mutable one, even for inputs.
  struct Input {
    const char* name;
    float* data;
    std::size_t count;
    std::span<const std::int64_t> shape;
  };

  // Runs one stage, its two outputs written straight into `first` ("Identity") and `next_state`
  // ("Identity_1"): the state is tens of thousands of values, not worth copying out each step. An
  // output of another shape fails the run. `label` prefixes a run failure.
  std::expected<void, std::string> run(Ort::Session& session, const char* label, const std::array<Input, 3>& inputs,
                                       std::span<float> first, std::span<const std::int64_t> first_shape, std::span<float> next_state,
                                       std::span<const std::int64_t> state_shape) {
    std::array<Ort::Value, 3> values{Ort::Value(nullptr), Ort::Value(nullptr), Ort::Value(nullptr)};
    std::array<const char*, 3> names{};
    std::array<Ort::Value, 2> outs{Ort::Value(nullptr), Ort::Value(nullptr)};
    try {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        names[i] = inputs[i].name;
        values[i] = Ort::Value::CreateTensor<float>(mem, inputs[i].data, inputs[i].count, inputs[i].shape.data(), inputs[i].shape.size());
      }
      outs[0] = Ort::Value::CreateTensor<float>(mem, first.data(), first.size(), first_shape.data(), first_shape.size());
      outs[1] = Ort::Value::CreateTensor<float>(mem, next_state.data(), next_state.size(), state_shape.data(), state_shape.size());
    } catch (const Ort::Exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    const char* out_names[] = {"Identity", "Identity_1"};
    try {
      // Inputs are matched by name, so their order in the array is free. The outputs already hold
      // tensors, which makes ONNX Runtime fill those buffers instead of allocating new ones.
      session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), out_names, outs.data(), outs.size());
    } catch (const Ort::Exception& e) {
      return std::unexpected(std::string(label) + e.what());
    }
    return {};
  }

  // Advances the network by one step over the current windows. On an error nothing has been added
  // to the accumulator.
  std::expected<void, std::string> step() {
    if (stage1_passes) {
      // A stage 1 that passes the microphone masks nothing: its window is the estimate.
      return run_stage2(mic_window);
    }
    if (auto r = transform(mic_window, mic_spectrum, "microphone FFT"); !r) return r;
    if (auto r = transform(ref_window, ref_spectrum, "reference FFT"); !r) return r;
    // The magnitudes' hypot without its guard against overflow, which audio never reaches and
    // which would cost more than both transforms.
    for (std::size_t k = 0; k < kAecBins; ++k) {
      mic_mag[k] = std::sqrt(mic_spectrum[k].r * mic_spectrum[k].r + mic_spectrum[k].i * mic_spectrum[k].i);
      ref_mag[k] = std::sqrt(ref_spectrum[k].r * ref_spectrum[k].r + ref_spectrum[k].i * ref_spectrum[k].i);
    }
    const std::array<Input, 3> first{{{"input_3", mic_mag.data(), mic_mag.size(), kBinsShape},
                                      {"input_5", state1.data(), state1.size(), state1_shape},
                                      {"input_4", ref_mag.data(), ref_mag.size(), kBinsShape}}};
    if (auto r = run(stage1, "stage 1: ", first, mask, kBinsShape, next_state1, state1_shape); !r) return r;
    // One real factor on both parts scales a bin's magnitude and keeps the microphone's phase.
    for (std::size_t k = 0; k < kAecBins; ++k) {
      mic_spectrum[k].r *= mask[k];
      mic_spectrum[k].i *= mask[k];
    }
    state1.swap(next_state1);
    // The first and last bins of a real signal's spectrum have no imaginary part; they are cleared
    // to keep the input to the inverse transform consistent with that.
    mic_spectrum[0].i = 0.0f;
    mic_spectrum[kAecBins - 1].i = 0.0f;
    if (inverse.cfg == nullptr) return std::unexpected(std::string("inverse FFT: no transform plan"));
    kiss_fftri(inverse.cfg, mic_spectrum.data(), estimate.data());
    // kiss_fft does not normalize: a forward and an inverse transform together multiply by 512,
    // which this undoes.
    for (float& x : estimate) x *= 1.0f / static_cast<float>(kAecWindow);
    return run_stage2(estimate);
  }

  std::expected<void, std::string> run_stage2(std::array<float, kAecWindow>& masked) {
    // A step between the passes of a stage that declares them does nothing but count: not worth
    // a run, which copies the whole state.
    if (stage2_waits > 0 && state2[0] < static_cast<float>(stage2_waits)) {
      state2[0] += 1.0f;
      return {};
    }
    const std::array<Input, 3> second{{{"input_6", masked.data(), masked.size(), kWindowShape},
                                       {"input_8", state2.data(), state2.size(), state2_shape},
                                       {"input_7", ref_window.data(), ref_window.size(), kWindowShape}}};
    if (auto r = run(stage2, "stage 2: ", second, frame, kWindowShape, next_state2, state2_shape); !r) return r;
    // The whole 512-sample frame is added, so a block gathers parts from up to four successive
    // steps before it leaves.
    for (std::size_t i = 0; i < kAecWindow; ++i) accumulator[i] += frame[i];
    state2.swap(next_state2);
    return {};
  }
};

// The constructor, moves and destructor are defined here because the header only declares Impl,
// and unique_ptr needs the full type to delete it. A moved-from canceller has no Impl and may only
// be assigned to or destroyed.
DtlnAec::DtlnAec(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DtlnAec::DtlnAec(DtlnAec&&) noexcept = default;
DtlnAec& DtlnAec::operator=(DtlnAec&&) noexcept = default;
DtlnAec::~DtlnAec() = default;

std::expected<DtlnAec, std::string> dtln_aec_load() {
  return dtln_aec_load_from(embedded_echo_stage1_model(), embedded_echo_stage2_model());
}

// Stops at the first failure, checking both sessions before either state shape. What the models
// declare is read before the sessions are moved into the Impl.
std::expected<DtlnAec, std::string> dtln_aec_load_from(std::span<const std::uint8_t> stage1, std::span<const std::uint8_t> stage2) {
  auto impl = std::make_unique<DtlnAec::Impl>();
  auto s1 = embedded_session_new(stage1);
  if (!s1) return std::unexpected(std::move(s1.error()));
  auto s2 = embedded_session_new(stage2);
  if (!s2) return std::unexpected(std::move(s2.error()));
  auto shape1 = declared_state_shape(*s1, "input_5");
  if (!shape1) return std::unexpected(std::move(shape1.error()));
  auto shape2 = declared_state_shape(*s2, "input_8");
  if (!shape2) return std::unexpected(std::move(shape2.error()));
  impl->stage1_passes = declares_passing_microphone(*s1);
  impl->stage2_waits = declared_steps_between_passes(*s2);
  impl->stage1 = std::move(*s1);
  impl->stage2 = std::move(*s2);
  impl->state1_shape = std::move(*shape1);
  impl->state2_shape = std::move(*shape2);
  impl->state1.assign(element_count(impl->state1_shape), 0.0f);
  // Must match the current state's size, since the two buffers trade places after each successful
  // run.
  impl->next_state1.assign(impl->state1.size(), 0.0f);
  impl->state2.assign(element_count(impl->state2_shape), 0.0f);
  impl->next_state2.assign(impl->state2.size(), 0.0f);
  // The second argument picks the direction, 0 for forward and 1 for inverse; the null pointers
  // let kiss_fft allocate the plan itself.
  impl->forward.cfg = kiss_fftr_alloc(static_cast<int>(kAecWindow), 0, nullptr, nullptr);
  impl->inverse.cfg = kiss_fftr_alloc(static_cast<int>(kAecWindow), 1, nullptr, nullptr);
  if (impl->forward.cfg == nullptr || impl->inverse.cfg == nullptr) {
    return std::unexpected(std::string("transform plans: out of memory"));
  }
  return DtlnAec(std::move(impl));
}

void dtln_aec_process(DtlnAec& aec, std::span<const float, kAecShift> mic, std::span<const float, kAecShift> ref,
                      std::span<float, kAecShift> out) {
  auto& a = *aec.impl_;
  // Moves the newest 384 samples to the front. The ranges overlap, which std::copy permits because
  // the destination starts before the source.
  std::copy(a.mic_window.begin() + kAecShift, a.mic_window.end(), a.mic_window.begin());
  std::copy(mic.begin(), mic.end(), a.mic_window.end() - kAecShift);
  std::copy(a.ref_window.begin() + kAecShift, a.ref_window.end(), a.ref_window.begin());
  std::copy(ref.begin(), ref.end(), a.ref_window.end() - kAecShift);
  // Drops the block sent out by the previous call and zeroes the tail, so the new frame is not
  // added onto old samples there. This has to precede the step.
  std::copy(a.accumulator.begin() + kAecShift, a.accumulator.end(), a.accumulator.begin());
  std::fill(a.accumulator.end() - kAecShift, a.accumulator.end(), 0.0f);
  if (auto r = a.step(); !r) {
    // Only the first failure is logged, so a model that fails on every step does not flood the
    // log; later ones just raise the count.
    if (a.failed_blocks == 0) {
      velto_base::logging::warn(kAecTarget, "DTLN-aec inference failed; emitting the microphone dry", {{"error", r.error()}});
    }
    ++a.failed_blocks;
    // The window's oldest block entered three steps ago, the same delay as the accumulator's front
    // block, so switching between the two does not shift the audio in time.
    std::copy_n(a.mic_window.begin(), kAecShift, out.begin());
    return;
  }
  // This block is complete: the next call shifts it out before another frame is added.
  std::copy_n(a.accumulator.begin(), kAecShift, out.begin());
}

// Sessions, plans and the failure count stay. The next-state buffers need no clearing, as a run
// overwrites them before they are swapped in. Zeroing state2 also restarts the count of skipped
// steps.
void dtln_aec_reset(DtlnAec& aec) {
  auto& a = *aec.impl_;
  a.mic_window.fill(0.0f);
  a.ref_window.fill(0.0f);
  a.accumulator.fill(0.0f);
  std::fill(a.state1.begin(), a.state1.end(), 0.0f);
  std::fill(a.state2.begin(), a.state2.end(), 0.0f);
}

std::uint64_t dtln_aec_failed_blocks(const DtlnAec& aec) { return aec.impl_->failed_blocks; }

}  // namespace velto_core::meeting::echo
