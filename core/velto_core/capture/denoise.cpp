/*
 * Turns microphone audio at its native rate into 16 kHz mono with the noise reduced, chunk by
 * chunk. DenoiseChain passes each mono chunk through a high-pass filter, then a resampler and the
 * GTCRN model where they are present, and carries filter state, sample counts, levels and timers
 * between chunks. GtcrnDenoiser cuts the 16 kHz stream into half-overlapping windows, runs the
 * ONNX model on their spectra and overlap-adds the answers. After the last chunk a flush brings
 * out the held-back tail, and a reset must come before an unrelated stretch of audio. Strict mode
 * returns a stage's failure; otherwise it is logged and the stream goes on.
 */
#include "velto_core/capture/denoise.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <fmt/format.h>
#include <mutex>
#include <numbers>

#include "velto_base/logging/log.hpp"
#include "velto_base/onnx/session_options.hpp"
#include "velto_core/capture/log_target.hpp"
#include "velto_core/capture/real_fft512.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_asr/onnx_graph/onnx_graph.hpp"

namespace velto_core::capture {
namespace {

// A real transform of 512 samples has 512 / 2 + 1 = 257 distinct bins; kMix doubles that for the
// real and imaginary parts.
constexpr std::size_t kBins = 257;
constexpr std::size_t kMix = kBins * 2;
constexpr std::array<std::int64_t, 4> kMixShape{1, 257, 1, 2};
constexpr std::array<std::int64_t, 5> kConvShape{2, 1, 16, 16, 33};
constexpr std::array<std::int64_t, 5> kTraShape{2, 3, 1, 1, 16};
constexpr std::array<std::int64_t, 4> kInterShape{2, 1, 33, 16};
// Element counts of the cache shapes above: 2·16·16·33 = 16896, 2·3·16 = 96 and 2·33·16 = 1056. A
// change to a shape must change its count too.
constexpr std::size_t kConv = 16896, kTra = 96, kInter = 1056;

velto_base::sync::Mutex g_model_mu;
std::shared_ptr<const std::vector<std::uint8_t>> g_model_override VELTO_GUARDED_BY(g_model_mu);

}  // namespace

void override_denoiser_model(std::vector<std::uint8_t> bytes) {
  velto_base::sync::LockGuard lock(g_model_mu);
  // Empty bytes remove the override, and denoiser_model goes back to the embedded model.
  if (bytes.empty()) {
    g_model_override.reset();
    return;
  }
  g_model_override = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The span does not own its bytes: with an override set, it is good only until the next call of
// override_denoiser_model.
std::span<const std::uint8_t> denoiser_model() {
  velto_base::sync::LockGuard lock(g_model_mu);
  if (g_model_override) return {g_model_override->data(), g_model_override->size()};
  return embedded_denoiser_model();
}

// Walks the model's protobuf fields down to the node that produces `output` and tells whether that
// node merely hands `input` through. Bytes that cannot be split give false, which costs only the
// sharing of a cache buffer in `bind`.
bool model_passes_through(std::span<const std::uint8_t> model, std::string_view input, std::string_view output) {
  namespace pb = velto_asr::onnx_graph;
  auto text = [](const pb::PbField& f) {
    return std::string_view(reinterpret_cast<const char*>(f.payload->data()), f.payload->size());
  };
  auto fields = pb::split_fields(model);
  if (!fields) return false;
  for (const auto& g : *fields) {
    if (g.number != 7 || !g.payload) continue;  // ModelProto.graph
    auto graph = pb::split_fields(*g.payload);
    if (!graph) return false;
    for (const auto& n : *graph) {
      if (n.number != 1 || !n.payload) continue;  // GraphProto.node
      auto node = pb::split_fields(*n.payload);
      if (!node) return false;
      std::vector<std::string_view> ins, outs;
      std::string_view op, domain;
      for (const auto& f : *node) {
        if (!f.payload) continue;
        if (f.number == 1) ins.push_back(text(f));
        if (f.number == 2) outs.push_back(text(f));
        if (f.number == 4) op = text(f);
        if (f.number == 7) domain = text(f);
      }
      // A graph has one producer of each name.
      if (std::find(outs.begin(), outs.end(), output) == outs.end()) continue;
      // The producer settles the answer either way. An empty domain and "ai.onnx" both name the
      // standard operator set, so an Identity from another domain does not count.
      return op == "Identity" && (domain.empty() || domain == "ai.onnx") && ins.size() == 1 && ins[0] == input;
    }
  }
  return false;
}

// The bindings hold raw addresses of `spec` and `answer`, so an Impl must stay where it was built.
// It lives behind a unique_ptr, which lets its owner change hands without moving it.
struct GtcrnDenoiser::Impl {
  Ort::Session session{nullptr};
  Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  RealFft512 fft;
  std::array<float, kFft> w{}, w2{}, frame{};
  // The model reads the forward transform's bins where the transform writes them, and a bound
  // model writes its answer where the inverse transform reads it: interleaved pairs, which is
  // the layout of "mix" and "enh".
  std::array<std::complex<float>, kBins> spec{}, answer{};
  // The standard lets an array of std::complex<float> be read as float pairs, so the spectrum
  // serves as the "mix" tensor without a copy.
  float* mix() { return reinterpret_cast<float*>(spec.data()); }
  std::vector<float> conv, tra, inter;
  std::vector<std::string> outputs;  // the model's output names

  // A model whose four outputs have the expected names and fixed sizes writes them straight into
  // buffers of ours: its caches go back and forth between two sets, so a frame copies nothing and
  // allocates nothing; a cache the graph gives back unchanged is one buffer bound as both, so the
  // runtime does not copy it either. Others take the general path, which checks each output as
  // it comes.
  struct Bound {
    std::array<std::vector<float>, 2> conv, tra, inter;
    std::array<Ort::IoBinding, 2> bindings{Ort::IoBinding(nullptr), Ort::IoBinding(nullptr)};
    std::size_t current = 0;  // the set that holds the caches now
  };
  // Declared after `session`, so the bindings are destroyed before the session they belong to.
  std::unique_ptr<Bound> bound;
  Ort::RunOptions run_options;

  void zero_caches() {
    conv.assign(kConv, 0.0f);
    tra.assign(kTra, 0.0f);
    inter.assign(kInter, 0.0f);
    if (bound) {
      for (std::size_t i = 0; i < 2; ++i) {
        // Filled in place, never reassigned, because the bindings point at these buffers. Where a
        // cache is one shared buffer, its second vector is empty and the fill does nothing.
        std::fill(bound->conv[i].begin(), bound->conv[i].end(), 0.0f);
        std::fill(bound->tra[i].begin(), bound->tra[i].end(), 0.0f);
        std::fill(bound->inter[i].begin(), bound->inter[i].end(), 0.0f);
      }
      bound->current = 0;
    }
  }
  // Whether every output the denoiser reads is declared with its exact size.
  bool outputs_have_fixed_sizes() const {
    const std::array<std::pair<const char*, std::size_t>, 4> want{
        std::pair{"enh", kMix}, std::pair{"conv_cache_out", kConv}, std::pair{"tra_cache_out", kTra}, std::pair{"inter_cache_out", kInter}};
    for (const auto& [name, count] : want) {
      const auto at = std::find(outputs.begin(), outputs.end(), name);
      if (at == outputs.end()) return false;
      auto info = session.GetOutputTypeInfo(static_cast<std::size_t>(at - outputs.begin()));
      if (info.GetONNXType() != ONNX_TYPE_TENSOR) return false;
      auto shape = info.GetTensorTypeAndShapeInfo();
      if (shape.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return false;
      std::int64_t n = 1;
      for (std::int64_t dim : shape.GetShape()) {
        // A dimension left open in the model is reported as -1, and such an output cannot be bound
        // to a buffer of known size.
        if (dim <= 0) return false;
        n *= dim;
      }
      // Only the total is compared, not the shape: "enh" has to come to 514 elements, however they
      // are arranged.
      if (static_cast<std::size_t>(n) != count) return false;
    }
    return true;
  }
  // Builds two bindings that swap roles: binding 0 reads cache set 0 and writes set 1, binding 1
  // does the reverse. For a cache that passes through unchanged, both ends use set 0 and set 1
  // stays empty.
  void bind(bool same_conv, bool same_tra, bool same_inter) {
    auto b = std::make_unique<Bound>();
    for (std::size_t i = 0; i < 2; ++i) {
      if (i == 0 || !same_conv) b->conv[i].assign(kConv, 0.0f);
      if (i == 0 || !same_tra) b->tra[i].assign(kTra, 0.0f);
      if (i == 0 || !same_inter) b->inter[i].assign(kInter, 0.0f);
    }
    auto tensor = [&](float* data, std::size_t count, const auto& shape) {
      // The tensor wraps the given memory without copying it. That is why the buffers get their
      // size before this point and must not be resized later.
      return Ort::Value::CreateTensor<float>(mem, data, count, shape.data(), shape.size());
    };
    // Set k of a cache, or its one buffer.
    auto set = [](std::array<std::vector<float>, 2>& sets, bool same, std::size_t k) { return sets[same ? 0 : k].data(); };
    for (std::size_t i = 0; i < 2; ++i) {
      const std::size_t o = 1 - i;
      Ort::IoBinding io(session);
      io.BindInput("mix", tensor(mix(), kMix, kMixShape));
      io.BindInput("conv_cache", tensor(set(b->conv, same_conv, i), kConv, kConvShape));
      io.BindInput("tra_cache", tensor(set(b->tra, same_tra, i), kTra, kTraShape));
      io.BindInput("inter_cache", tensor(set(b->inter, same_inter, i), kInter, kInterShape));
      io.BindOutput("enh", tensor(reinterpret_cast<float*>(answer.data()), kMix, kMixShape));
      io.BindOutput("conv_cache_out", tensor(set(b->conv, same_conv, o), kConv, kConvShape));
      io.BindOutput("tra_cache_out", tensor(set(b->tra, same_tra, o), kTra, kTraShape));
      io.BindOutput("inter_cache_out", tensor(set(b->inter, same_inter, o), kInter, kInterShape));
      b->bindings[i] = std::move(io);
    }
    // Stored last, so an exception on the way leaves `bound` empty and frames take the general
    // path.
    bound = std::move(b);
  }
  bool has_output(std::string_view name) const { return std::find(outputs.begin(), outputs.end(), name) != outputs.end(); }
};

GtcrnDenoiser::GtcrnDenoiser() : impl_(std::make_unique<Impl>()) {}
GtcrnDenoiser::~GtcrnDenoiser() = default;

// Sets up the session options, loads the model, tries to bind its buffers, and then fills the
// window tables. Failures up to loading are returned with the step's name; a failure to bind is
// not an error.
std::expected<std::unique_ptr<GtcrnDenoiser>, std::string> GtcrnDenoiser::create(std::span<const std::uint8_t> model) {
  auto options = velto_base::onnx::new_session_options();
  if (!options) return std::unexpected("failed to create ORT session builder for GTCRN: " + options.error());
  try {
    options->SetGraphOptimizationLevel(velto_base::onnx::kOptimizeLayout);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("failed to set GTCRN optimization level: ") + e.what());
  }
  try {
    options->SetIntraOpNumThreads(1);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("failed to set GTCRN intra-op threads: ") + e.what());
  }
  if (model.empty()) {
    return std::unexpected(std::string("failed to load the embedded GTCRN model: no denoiser model was built into this program"));
  }
  std::unique_ptr<GtcrnDenoiser> d(new GtcrnDenoiser());
  try {
    d->impl_->session = Ort::Session(velto_base::onnx::ort_env(), model.data(), model.size(), *options);
    Ort::AllocatorWithDefaultOptions alloc;
    // Names are kept in the session's output order, because their index is used later both to ask
    // for an output's type and to find it among the results.
    for (std::size_t i = 0; i < d->impl_->session.GetOutputCount(); ++i) {
      d->impl_->outputs.emplace_back(d->impl_->session.GetOutputNameAllocated(i, alloc).get());
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("failed to load the embedded GTCRN model: ") + e.what());
  }
  auto& im = *d->impl_;
  try {
    // Binding is only a faster way to run the same model; the general path serves any other.
    if (im.outputs_have_fixed_sizes()) {
      im.bind(model_passes_through(model, "conv_cache", "conv_cache_out"), model_passes_through(model, "tra_cache", "tra_cache_out"),
              model_passes_through(model, "inter_cache", "inter_cache_out"));
    }
  } catch (const Ort::Exception&) {
    im.bound.reset();
  }
  for (std::size_t n = 0; n < kFft; ++n) {
    // Periodic square-root Hann for analysis and synthesis.
    const double c = std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(kFft));
    im.w[n] = static_cast<float>(std::sqrt(0.5 - 0.5 * c));
    im.w2[n] = im.w[n] * im.w[n];
  }
  // Also gives the general path's caches and the overlap buffers their sizes, so no frame may run
  // before it.
  d->reset();
  return d;
}

// Forgets all stream state: model caches, waiting samples, overlap and counts. The next sample is
// treated as the first of a new stream.
void GtcrnDenoiser::reset() {
  impl_->zero_caches();
  pending_.clear();
  ola_.assign(kHop, 0.0f);
  wsum_.assign(kHop, 0.0f);
  den_in_ = den_out_ = 0;
}

// Windows kFft samples, transforms them, runs the model and leaves the windowed time signal in
// `y`. Each success moves the model's caches on by one frame, so frames must come in order and
// once each. `y` means something only on success.
std::expected<void, std::string> GtcrnDenoiser::run_frame(const float* x, float* y) {
  auto& im = *impl_;
  for (std::size_t n = 0; n < kFft; ++n) im.frame[n] = x[n] * im.w[n];
  im.fft.forward(im.frame, im.spec);
  if (im.bound) {
    auto& b = *im.bound;
    try {
      im.session.Run(im.run_options, b.bindings[b.current]);
    } catch (const Ort::Exception& e) {
      return std::unexpected(std::string("GTCRN inference failed: ") + e.what());
    }
    // The caches are replaced by the outputs: the other set now holds them.
    b.current = 1 - b.current;
    inverse_answer(y);
    return {};
  }
  std::array<Ort::Value, 4> inputs{Ort::Value(nullptr), Ort::Value(nullptr), Ort::Value(nullptr), Ort::Value(nullptr)};
  const char* input_names[] = {"mix", "conv_cache", "tra_cache", "inter_cache"};
  struct In {
    float* data;
    std::size_t count;
    const std::int64_t* shape;
    std::size_t rank;
  };
  const std::array<In, 4> ins{In{im.mix(), kMix, kMixShape.data(), kMixShape.size()},
                              In{im.conv.data(), kConv, kConvShape.data(), kConvShape.size()},
                              In{im.tra.data(), kTra, kTraShape.data(), kTraShape.size()},
                              In{im.inter.data(), kInter, kInterShape.data(), kInterShape.size()}};
  for (std::size_t i = 0; i < ins.size(); ++i) {
    try {
      inputs[i] = Ort::Value::CreateTensor<float>(im.mem, ins[i].data, ins[i].count, ins[i].shape, ins[i].rank);
    } catch (const Ort::Exception& e) {
      return std::unexpected(fmt::format("failed to build the GTCRN \"{}\" tensor: {}", input_names[i], e.what()));
    }
  }
  std::vector<const char*> out_names;
  for (const auto& n : im.outputs) out_names.push_back(n.c_str());
  std::vector<Ort::Value> outputs;
  try {
    // Asks for the outputs in the order of `im.outputs`, which is what lets `find` go from a name
    // to a result by index.
    outputs = im.session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), inputs.size(), out_names.data(),
                             out_names.size());
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("GTCRN inference failed: ") + e.what());
  }
  auto find = [&](std::string_view name) -> Ort::Value* {
    for (std::size_t i = 0; i < im.outputs.size() && i < outputs.size(); ++i) {
      if (im.outputs[i] == name) return &outputs[i];
    }
    return nullptr;
  };
  // Checks presence, element type and length before handing out the pointer. The pointer refers
  // into `outputs` and is good only until this frame returns.
  auto read = [&](std::string_view name, std::size_t expected) -> std::expected<const float*, std::string> {
    Ort::Value* v = find(name);
    if (v == nullptr || !v->IsTensor()) return std::unexpected(fmt::format("GTCRN session produced no \"{}\" tensor", name));
    std::size_t count = 0;
    const float* data = nullptr;
    try {
      auto info = v->GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return std::unexpected(fmt::format("could not read the GTCRN \"{}\" tensor: its elements are not 32-bit floats", name));
      }
      count = info.GetElementCount();
      data = v->GetTensorData<float>();
    } catch (const Ort::Exception& e) {
      return std::unexpected(fmt::format("could not read the GTCRN \"{}\" tensor: {}", name, e.what()));
    }
    if (count != expected) {
      return std::unexpected(fmt::format("GTCRN \"{}\" tensor had unexpected length {} (expected {})", name, count, expected));
    }
    return data;
  };
  auto enh = read("enh", kMix);
  if (!enh) return std::unexpected(enh.error());
  // Copied to where a bound model would have written it, so both paths finish through
  // inverse_answer.
  std::copy(*enh, *enh + kMix, reinterpret_cast<float*>(im.answer.data()));
  inverse_answer(y);
  const std::array<std::pair<const char*, std::vector<float>*>, 3> caches{
      std::pair{"conv_cache_out", &im.conv}, std::pair{"tra_cache_out", &im.tra}, std::pair{"inter_cache_out", &im.inter}};
  for (const auto& [name, cache] : caches) {
    auto v = read(name, cache->size());
    if (!v) return std::unexpected(v.error());
    std::copy(*v, *v + cache->size(), cache->begin());
  }
  return {};
}

void GtcrnDenoiser::inverse_answer(float* y) {
  auto& im = *impl_;
  im.fft.inverse(im.answer, std::span<float, kFft>(y, kFft));
  // The division by kFft undoes the gain of the forward and inverse transforms. The window is
  // applied a second time here, which is why overlap sums are normalized by its square.
  for (std::size_t n = 0; n < kFft; ++n) y[n] = y[n] * (1.0f / static_cast<float>(kFft)) * im.w[n];
}

// Mixes 30% of the input with 70% of the overlap-added model output and clamps the sum to ±1. With
// a full overlap the divisor is about 1: input 0.5 and model sum 0.2 give 0.15 + 0.14 = 0.29. The
// very first sample of a stream has window weight 0, and the 1e-8 floor keeps that from being 0 /
// 0.
void GtcrnDenoiser::emit_hop(const float* p, const float* y, float* out) {
  const auto& w2 = impl_->w2;
  for (std::size_t i = 0; i < kHop; ++i) {
    const float v = 0.3f * p[i] + 0.7f * (ola_[i] + y[i]) / std::max(wsum_[i] + w2[i], 1e-8f);
    out[i] = std::clamp(v, -1.0f, 1.0f);
  }
  // The second half waits for the next frame to overlap it. It is stored only now because the loop
  // above still needed the previous frame's half.
  std::copy(y + kHop, y + kFft, ola_.begin());
  std::copy(w2.begin() + kHop, w2.end(), wsum_.begin());
}

std::expected<void, std::string> GtcrnDenoiser::stream_chunk(std::span<const float> in, std::vector<float>& out) {
  den_in_ += in.size();
  pending_.insert(pending_.end(), in.begin(), in.end());
  std::array<float, kFft> y{};
  std::size_t at = 0;
  std::expected<void, std::string> result;
  // Each frame reads kFft samples but uses up only kHop. From an empty start, 1000 samples run
  // frames at 0 and 256, emit 512 samples and leave 488 waiting.
  while (pending_.size() - at >= kFft) {
    if (auto r = run_frame(pending_.data() + at, y.data()); !r) {
      result = std::unexpected(r.error());
      break;
    }
    const std::size_t base = out.size();
    out.resize(base + kHop);
    emit_hop(pending_.data() + at, y.data(), out.data() + base);
    den_out_ += kHop;
    at += kHop;
  }
  // Runs after a failure too, so `pending_` starts at the first sample not yet emitted, which is
  // what take_pending_and_reset hands on.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return result;
}

// Pads the waiting samples with zeros to one last frame and emits both of its halves, cut to the
// number of samples still owed. The overlap buffers keep that frame's second half, so a reset must
// follow before new audio.
std::expected<void, std::string> GtcrnDenoiser::flush(std::vector<float>& out) {
  if (pending_.empty()) return {};
  std::array<float, kFft> x{};
  const std::size_t take = std::min(pending_.size(), kFft);
  std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take), x.begin());
  std::array<float, kFft> y{};
  if (auto r = run_frame(x.data(), y.data()); !r) return r;
  // Cleared only once the frame has succeeded; after a failure the samples are still there to be
  // passed through.
  pending_.clear();
  std::array<float, kFft> emitted{};
  emit_hop(x.data(), y.data(), emitted.data());
  for (std::size_t j = 0; j < kHop; ++j) {
    // No later frame will overlap this half, so it is normalized by its own window alone, which
    // emit_hop has just moved into `wsum_`.
    const float v = 0.3f * x[kHop + j] + 0.7f * ola_[j] / std::max(wsum_[j], 1e-8f);
    emitted[kHop + j] = std::clamp(v, -1.0f, 1.0f);
  }
  const std::uint64_t owed = den_in_ - den_out_;
  // After 1000 samples in and 512 out, 488 are owed, and the padding behind them is dropped.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(kFft, owed));
  out.insert(out.end(), emitted.begin(), emitted.begin() + static_cast<std::ptrdiff_t>(keep));
  den_out_ += keep;
  return {};
}

// Fallback after a failed frame: the unemitted samples go out as they came in, so the output keeps
// its length. The reset also drops the overlap of the last good frame.
void GtcrnDenoiser::take_pending_and_reset(std::vector<float>& out) {
  const std::uint64_t owed = den_in_ - den_out_;
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(pending_.size(), owed));
  out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(keep));
  reset();
}

// ---- chain ----

DenoiseChain::DenoiseChain(DenoiseChain&&) noexcept = default;
DenoiseChain& DenoiseChain::operator=(DenoiseChain&&) noexcept = default;
DenoiseChain::~DenoiseChain() = default;

// Fails as a whole if the resampler or a wanted denoiser cannot be made. Without a denoiser the
// chain still filters and resamples.
std::expected<DenoiseChain, std::string> DenoiseChain::load_gtcrn(std::uint32_t native_rate, bool skip_denoise) {
  auto resampler = StreamingResampler::create(native_rate);
  if (!resampler) return std::unexpected(resampler.error());
  DenoiseChain c;
  c.resampler_ = std::move(*resampler);
  if (!skip_denoise) {
    auto d = GtcrnDenoiser::create(denoiser_model());
    if (!d) return std::unexpected(d.error());
    c.denoiser_ = std::move(*d);
  }
  c.native_rate_ = native_rate;
  // Both meters use 20 ms windows, for example 960 samples at 48 kHz and 320 at 16 kHz, so the
  // levels before and after are comparable.
  c.in_meter_ = WindowRmsMeter(native_rate / 50);
  c.out_meter_ = WindowRmsMeter(320);
  // Needs `native_rate_`, which the filter's angle is divided by, so it comes after that is set.
  c.high_pass_coefficients();
  return c;
}

void DenoiseChain::high_pass_coefficients() {
  // Second-order Butterworth high-pass at 90 Hz.
  const double w0 = 565.4866776461628 / static_cast<double>(native_rate_);
  const double alpha = std::sin(w0) / std::numbers::sqrt2;
  const double a0 = 1.0 + alpha;
  const double cw = std::cos(w0);
  b0_ = (1.0 + cw) / 2.0 / a0;
  b1_ = -(1.0 + cw) / a0;
  b2_ = b0_;
  a1_ = -2.0 * cw / a0;
  a2_ = (1.0 - alpha) / a0;
  x1_ = x2_ = y1_ = y2_ = 0.0;
}

void DenoiseChain::high_pass(std::span<const float> in, std::vector<float>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double x = in[i];
    // The last two inputs and outputs carry over from call to call, so chunk borders leave no mark
    // in the signal. The state is double because poles this close to the unit circle magnify
    // rounding errors.
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    out[i] = static_cast<float>(y);
  }
}

// Averages the channels of each frame. The result is either the input itself or `mono_`, so it
// holds only while the input lives or until the next call.
std::span<const float> DenoiseChain::downmix(std::span<const float> interleaved) {
  if (channels_ <= 1) return interleaved;
  const auto t0 = std::chrono::steady_clock::now();
  const std::size_t c = static_cast<std::size_t>(channels_);
  // Rounds up, so a cut-off last frame is kept: 5 stereo samples give 3 frames, the last averaged
  // over the one sample it has.
  const std::size_t frames = (interleaved.size() + c - 1) / c;
  mono_.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t begin = f * c;
    const std::size_t end = std::min(begin + c, interleaved.size());
    float sum = 0.0f;
    for (std::size_t i = begin; i < end; ++i) sum += interleaved[i];
    mono_[f] = sum / static_cast<float>(end - begin);
  }
  timers_.downmix_ms += elapsed_ms_f(t0);
  return mono_;
}

// Appends this chunk's output to `out`; what is already there is left alone. A chunk may add
// nothing, because the denoiser holds samples back until a window is full.
std::expected<void, std::string> DenoiseChain::denoise_chunk(std::span<const float> mono, ChainMode mode,
                                                             std::vector<float>& out) {
  const auto t0 = std::chrono::steady_clock::now();
  // Counted before any stage can fail, since the flush works out the right total length from it.
  samples_in_ += mono.size();
  in_meter_.meter_push(mono);

  auto t = std::chrono::steady_clock::now();
  high_pass(mono, filtered_);
  timers_.high_pass_ms += elapsed_ms_f(t);

  std::span<const float> stage = filtered_;
  if (resampler_) {
    t = std::chrono::steady_clock::now();
    resampled_.clear();
    auto r = resampler_->process(filtered_, resampled_);
    timers_.resample_ms += elapsed_ms_f(t);
    if (!r) {
      if (mode == ChainMode::Strict) {
        timers_.chain_ms += elapsed_ms_f(t0);
        return std::unexpected(r.error());
      }
      velto_base::logging::error(kTarget, "streaming resampler failed mid-capture; this chunk produced no output",
                     {{"err", r.error()}, {"native_rate_hz", native_rate_}, {"input_samples", mono.size()}});
      resampled_.clear();
    }
    stage = resampled_;
  }

  // An index, not a pointer, because appending may move the storage of `out`.
  const std::size_t from = out.size();
  if (!stage.empty() && denoiser_) {
    t = std::chrono::steady_clock::now();
    auto r = denoiser_->stream_chunk(stage, out);
    if (!r) {
      if (mode == ChainMode::Strict) {
        timers_.denoise_ms += elapsed_ms_f(t);
        timers_.chain_ms += elapsed_ms_f(t0);
        return std::unexpected(r.error());
      }
      velto_base::logging::warn(kTarget,
                    "GTCRN streaming inference failed for this chunk; the recording carries un-denoised (but still "
                    "high-pass-filtered and correctly-resampled) audio for it instead (accepted residual, F-86 S1a-2 "
                    "orchestrator triage; revisit trigger = any real denoise failure record -- F-86 fix batch A, ARCH-6)",
                    {{"err", r.error()}});
      // Everything received and not yet emitted goes out as it came in, and the denoiser
      // starts afresh, so nothing is lost or emitted twice.
      denoiser_->take_pending_and_reset(out);
    }
    timers_.denoise_ms += elapsed_ms_f(t);
  } else {
    // Also taken with a denoiser present when the stage is empty, and then adds nothing.
    out.insert(out.end(), stage.begin(), stage.end());
  }
  const std::span<const float> produced(out.data() + from, out.size() - from);
  if (!produced.empty()) {
    samples_out_ += produced.size();
    out_meter_.meter_push(produced);
  }
  timers_.chain_ms += elapsed_ms_f(t0);
  return {};
}

// Works in the order of the chain: the resampler's tail goes through the denoiser first, then the
// denoiser's own remainder is flushed, and last the total length is trimmed.
std::expected<std::vector<float>, std::string> DenoiseChain::flush_denoise_chain(ChainMode mode) {
  const auto t0 = std::chrono::steady_clock::now();
  auto finish_timers = [&] {
    const double d = elapsed_ms_f(t0);
    timers_.chain_ms += d;
    timers_.flush_ms += d;
  };
  std::vector<float> tail;
  if (resampler_) {
    const auto t = std::chrono::steady_clock::now();
    auto r = resampler_->flush();
    timers_.resample_ms += elapsed_ms_f(t);
    if (!r) {
      // Set in either mode, because the resampler's tail is gone. The denoiser's failures below
      // set it in Strict mode only, since otherwise their samples are passed through.
      flush_lost_ = true;
      if (mode == ChainMode::Strict) {
        finish_timers();
        return std::unexpected(r.error());
      }
      velto_base::logging::warn(kTarget,
                    "the end-of-stream resampler flush failed; captured tail audio may be missing (counted: "
                    "trace.audio.denoise_flush_lost, docs/rules/architecture.md §2)",
                    {{"err", r.error()}});
    } else {
      tail = std::move(*r);
    }
  }
  std::vector<float> out;
  if (denoiser_) {
    const auto t = std::chrono::steady_clock::now();
    if (auto r = denoiser_->stream_chunk(tail, out); !r) {
      if (mode == ChainMode::Strict) {
        flush_lost_ = true;
        timers_.denoise_ms += elapsed_ms_f(t);
        finish_timers();
        return std::unexpected(r.error());
      }
      velto_base::logging::warn(kTarget,
                    "GTCRN streaming inference failed on the resampler's tail; passing it through un-denoised instead "
                    "(accepted residual, F-86 S1a-2 orchestrator triage; revisit trigger = any real denoise failure "
                    "record -- F-86 fix batch A, ARCH-6)",
                    {{"err", r.error()}});
      denoiser_->take_pending_and_reset(out);
    }
    // Nothing is waiting after the fallback above or when no audio came, and the flush is then
    // skipped.
    if (denoiser_->pending() > 0) {
      if (auto r = denoiser_->flush(out); !r) {
        if (mode == ChainMode::Strict) {
          flush_lost_ = true;
          timers_.denoise_ms += elapsed_ms_f(t);
          finish_timers();
          return std::unexpected(r.error());
        }
        velto_base::logging::warn(kTarget,
                      "GTCRN's own end-of-stream flush failed; the final samples are passed through un-denoised instead",
                      {{"err", r.error()}});
        denoiser_->take_pending_and_reset(out);
      }
    }
    timers_.denoise_ms += elapsed_ms_f(t);
  } else {
    out = std::move(tail);
  }
  const std::uint32_t rate = native_rate_ == 0 ? 1 : native_rate_;
  // Input length converted to the output rate, rounded up: 1000 samples at 48 kHz may give 334. A
  // rate of 0 is replaced by 1 to avoid dividing by zero.
  const std::uint64_t expected = (samples_in_ * kOutputRate + rate - 1) / rate;
  if (samples_out_ + out.size() > expected) {
    const std::uint64_t excess = samples_out_ + out.size() - expected;
    // Only this tail can still be shortened, as earlier output was already handed over. With 334
    // expected, 256 sent and 90 here, the excess is 12 and 78 remain.
    out.resize(out.size() > excess ? out.size() - static_cast<std::size_t>(excess) : 0);
    samples_out_ = expected;
  } else {
    samples_out_ += out.size();
  }
  out_meter_.meter_push(out);
  finish_timers();
  return out;
}

// Starts a new stretch at `origin`, which may not lie before the end of audio already returned.
// Both checks come before any change, so a failure leaves the chain as it was. Levels, timers and
// `flush_lost_` carry on across the reset.
std::expected<void, std::string> DenoiseChain::reset_denoise_chain(std::uint64_t origin) {
  if (origin < high_water_) return std::unexpected(std::string("the reset origin overlaps previously returned audio"));
  auto resampler = StreamingResampler::create(native_rate_);
  if (!resampler) return std::unexpected(resampler.error());
  high_pass_coefficients();
  resampler_ = std::move(*resampler);
  if (denoiser_) denoiser_->reset();
  samples_in_ = samples_out_ = 0;
  position_ = origin;
  interval_state = kOpen;
  return {};
}

std::expected<std::uint64_t, std::string> DenoiseChain::advance_chain_position(std::size_t block_len) {
  const std::uint64_t start = position_;
  // Compared by subtraction because `start + block_len` could wrap around.
  if (std::numeric_limits<std::uint64_t>::max() - start < block_len) {
    return std::unexpected(std::string("denoised sample position overflow"));
  }
  const std::uint64_t end = start + block_len;
  // Marks how far returned audio reaches, for the check in reset_denoise_chain. From position
  // 1000, a block of 320 returns 1000 and moves both marks to 1320; an empty block leaves this one
  // alone.
  if (block_len > 0) high_water_ = std::max(high_water_, end);
  position_ = end;
  return start;
}

ChainLevels DenoiseChain::collect_chain_levels() const {
  const auto t0 = std::chrono::steady_clock::now();
  ChainLevels l;
  l.floor_before_dbfs = static_cast<float>(noise_floor_dbfs(in_meter_.rms()));
  l.floor_after_dbfs = static_cast<float>(noise_floor_dbfs(out_meter_.rms()));
  l.chain_ms = static_cast<float>(timers_.chain_ms);
  l.flush_ms = static_cast<float>(timers_.flush_ms);
  l.native_rate = native_rate_;
  // Says that a denoiser is loaded, not that each chunk went through it; chunks passed on after a
  // failure leave it true.
  l.denoised = denoiser_ != nullptr;
  l.flush_lost = flush_lost_;
  l.resampled = native_rate_ != kOutputRate;
  l.levels_ms = elapsed_ms_f(t0);
  return l;
}

}  // namespace velto_core::capture
