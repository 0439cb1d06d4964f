/*
 * Runs the encoder and the decoder sessions through onnxruntime. encode_grains takes one grain or
 * several, joins several into one batch, and gives back for each grain its encoded frames and next
 * caches; decode_grain then turns one encoding into token ids and advances the decoder state it is
 * given. Input tensors are views of arrays held here, so these must live until the run is over.
 * Large arrays can draw their memory from a small process-wide cache of blocks behind a mutex, and
 * run times are added to atomic counters.
 */
#include "velto_asr/nemotron/runner.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_cxx_api.h>

#include "velto_asr/nemotron/stream.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_asr::nemotron {
namespace {

// Bounds the decoder runs on one encoder frame, so a model that never answers with the blank
// cannot hold the loop for ever.
constexpr std::uint64_t kMaxSymbolsPerFrame = 10;

// A negative extent counts as 0, so it makes the whole product 0 instead of a huge unsigned
// number. An empty shape gives 1, the size of a scalar.
std::size_t element_count(const std::vector<std::int64_t>& shape) {
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
  return n;
}

Ort::MemoryInfo& cpu_memory() {
  static Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// The tensor reads our buffer in place; onnxruntime never writes to its inputs.
template <class Container>
Ort::Value view_tensor(const Container& data, const std::vector<std::int64_t>& shape) {
  using T = typename Container::value_type;
  return Ort::Value::CreateTensor<T>(cpu_memory(), const_cast<T*>(data.data()), data.size(), shape.data(),
                                     shape.size());
}

// The span points into the tensor it was read from and is valid only while that Ort::Value lives;
// the shape is a copy.
template <class T>
struct Output {
  std::span<const T> data;
  std::vector<std::int64_t> shape;
};

template <class T>
[[nodiscard]] std::expected<Output<T>, RunnerError> read_output(const Ort::Value& value, std::string_view label,
                                                  ONNXTensorElementDataType type, std::string_view type_name) {
  try {
    auto info = value.GetTensorTypeAndShapeInfo();
    // The element type is compared before the data is touched, because GetTensorData only casts
    // the pointer and would read other types as T.
    if (info.GetElementType() != type) {
      return std::unexpected(
          RunnerError::model(fmt::format("Failed to extract {}: the tensor does not hold {}", label, type_name)));
    }
    return Output<T>{std::span<const T>(value.GetTensorData<T>(), info.GetElementCount()), info.GetShape()};
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::model(fmt::format("Failed to extract {}: {}", label, e.what())));
  }
}

[[nodiscard]] std::expected<Output<float>, RunnerError> read_f32_output(const Ort::Value& value, std::string_view label) {
  return read_output<float>(value, label, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "32-bit floats");
}

[[nodiscard]] std::expected<Output<std::int64_t>, RunnerError> read_i64_output(const Ort::Value& value, std::string_view label) {
  return read_output<std::int64_t>(value, label, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, "64-bit integers");
}

// The output as an array shaped by its first `rank` reported extents.
[[nodiscard]] std::expected<ArrayF, RunnerError> read_f32_output_nd(const Ort::Value& value, std::string_view label,
                                                      std::size_t rank) {
  auto out = read_f32_output(value, label);
  if (!out) return std::unexpected(out.error());
  if (out->shape.size() < rank) {
    return std::unexpected(RunnerError::model(fmt::format("Failed to reshape {}: the output has {} dimensions, not {}",
                                                          label, out->shape.size(), rank)));
  }
  std::vector<std::int64_t> shape(out->shape.begin(), out->shape.begin() + static_cast<std::ptrdiff_t>(rank));
  // Extents after the first `rank` are dropped, which fits only if they multiply to 1. For rank 3,
  // [1, 8, 7, 1] holds 56 elements and passes as [1, 8, 7]; [1, 8, 7, 2] holds 112 and is refused.
  if (element_count(shape) != out->data.size()) {
    return std::unexpected(RunnerError::model(fmt::format("Failed to reshape {}: {} elements do not fit the shape [{}]",
                                                          label, out->data.size(), fmt::join(shape, ", "))));
  }
  return ArrayF{std::move(shape), ArrayF::Storage(out->data.begin(), out->data.end())};
}

// Rows [b, b+1) along `axis` of an array.
ArrayF slice_axis(const ArrayF& a, std::size_t axis, std::size_t b) {
  // The array is seen as outer * extent * inner. For shape [2, 2, 4, 8], axis 1 and b = 1, outer
  // is 2 and inner 32, so the copies start at (0 * 2 + 1) * 32 = 32 and (1 * 2 + 1) * 32 = 96, and
  // the result is [2, 1, 4, 8]. The caller makes sure that b is below the extent.
  std::size_t outer = 1;
  for (std::size_t i = 0; i < axis; ++i) outer *= static_cast<std::size_t>(a.shape[i]);
  std::size_t inner = 1;
  for (std::size_t i = axis + 1; i < a.shape.size(); ++i) inner *= static_cast<std::size_t>(a.shape[i]);
  const auto extent = static_cast<std::size_t>(a.shape[axis]);
  ArrayF out;
  out.shape = a.shape;
  out.shape[axis] = 1;
  out.data.resize(outer * inner);
  for (std::size_t o = 0; o < outer; ++o) {
    const float* src = a.data.data() + (o * extent + b) * inner;
    std::copy(src, src + inner, out.data.begin() + static_cast<std::ptrdiff_t>(o * inner));
  }
  return out;
}

RunnerError runtime_error(const Ort::Exception& e) { return RunnerError::runtime(e.what()); }

// Counts the CPU time of the calling thread only. Work that onnxruntime gives to its own threads
// is not in it, so the figure can be well below the wall time.
std::uint64_t thread_cpu_nanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Adds the time of one session run to the counters, also when the run throws.
class SessionTimer {
 public:
  explicit SessionTimer(OnnxNemotronRunner::SessionTime& into)
      : into_(into), start_(std::chrono::steady_clock::now()), cpu_start_(thread_cpu_nanos()) {}
  // Relaxed order is enough: the counters are plain sums, and no other data is published through
  // them.
  ~SessionTimer() {
    const auto d = std::chrono::steady_clock::now() - start_;
    into_.wall.fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()),
                         std::memory_order_relaxed);
    into_.thread_cpu.fetch_add(thread_cpu_nanos() - cpu_start_, std::memory_order_relaxed);
  }
  // A copy would add the same run to the counters a second time.
  SessionTimer(const SessionTimer&) = delete;
  SessionTimer& operator=(const SessionTimer&) = delete;

 private:
  OnnxNemotronRunner::SessionTime& into_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t cpu_start_;
};

// Smaller blocks go straight to the heap, without the mutex.
constexpr std::size_t kLargeBlock = 256 * 1024;
constexpr std::size_t kMaxKeptBlocks = 8;

// Holds free blocks with their sizes. A block in the list belongs to the cache, and it is taken
// off the list when it is handed out.
struct BlockCache {
  velto_base::sync::Mutex mutex;
  std::vector<std::pair<std::size_t, void*>> kept VELTO_GUARDED_BY(mutex);
  ~BlockCache() {
    for (auto& [bytes, p] : kept) ::operator delete(p);
  }
};

BlockCache& block_cache() {
  static BlockCache* cache = new BlockCache;  // lives as long as any array may
  return *cache;
}

}  // namespace

// The memory is not cleared: a reused block still holds what its last owner wrote, so a caller
// that needs zeros must write them.
void* allocate_block(std::size_t bytes) {
  if (bytes >= kLargeBlock) {
    auto& cache = block_cache();
    velto_base::sync::LockGuard lock(cache.mutex);
    for (auto it = cache.kept.begin(); it != cache.kept.end(); ++it) {
      // Only an exact size matches. A larger block would later be released under the smaller size
      // and be listed wrongly.
      if (it->first == bytes) {
        void* p = it->second;
        cache.kept.erase(it);
        return p;
      }
    }
  }
  return ::operator new(bytes);
}

// `bytes` must be the size given to allocate_block, since it decides whether the block is kept and
// under which size it is found again.
void release_block(void* p, std::size_t bytes) noexcept {
  if (bytes >= kLargeBlock) {
    auto& cache = block_cache();
    velto_base::sync::LockGuard lock(cache.mutex);
    // A full cache drops no older block to make room: with eight kept, the ninth goes back to the
    // heap.
    if (cache.kept.size() < kMaxKeptBlocks) {
      cache.kept.emplace_back(bytes, p);
      return;
    }
  }
  ::operator delete(p);
}

// The batch is the second axis, after the layers. With 2 layers, a width of 8 and cache lengths of
// 4 and 3 the arrays are [2, 1, 4, 8] and [2, 1, 8, 3]. The length starts at 0, because nothing
// has been cached yet.
EncoderCache new_encoder_cache(const NemotronDims& d) {
  const auto layers = static_cast<std::int64_t>(d.encoder_layers);
  const auto width = static_cast<std::int64_t>(d.model_width);
  return EncoderCache{ArrayF::zeros({layers, 1, static_cast<std::int64_t>(d.channel_cache_len), width}),
                      ArrayF::zeros({layers, 1, width, static_cast<std::int64_t>(d.time_cache_len)}),
                      ArrayI64{{1}, {0}}};
}

NemotronState new_nemotron_state(const NemotronDims& d) {
  const std::vector<std::int64_t> state_shape{static_cast<std::int64_t>(d.decoder_layers), 1,
                                              static_cast<std::int64_t>(d.decoder_hidden)};
  // Before the first token the blank stands in as the last one, and decode_grain feeds it to the
  // decoder as the first target.
  return NemotronState{new_encoder_cache(d),
                       DecoderState{ArrayF::zeros(state_shape), ArrayF::zeros(state_shape),
                                    static_cast<std::int32_t>(d.blank_id)}};
}

// Joins arrays whose shapes agree except along `axis`. Two of shape [2, 1, 4, 8] joined on axis 1
// give [2, 2, 4, 8]: outer is 2, each block has 32 values, and the order is a's first layer, b's
// first, a's second, b's second. slice_axis takes them apart again.
std::expected<ArrayF, std::string> stack_along_axis(std::span<const ArrayF* const> arrays, std::size_t axis) {
  if (arrays.empty()) return std::unexpected(std::string("nothing to stack"));
  const auto& first = arrays.front()->shape;
  if (axis >= first.size()) {
    return std::unexpected(fmt::format("axis {} is out of bounds for {} dimensions", axis, first.size()));
  }
  for (const auto* a : arrays) {
    bool same = a->shape.size() == first.size();
    // The extent on the joining axis may differ; `same` also ends the loop at the first mismatch
    // elsewhere.
    for (std::size_t i = 0; same && i < first.size(); ++i) same = i == axis || a->shape[i] == first[i];
    if (!same) {
      return std::unexpected(fmt::format("shapes [{}] and [{}] differ outside axis {}", fmt::join(first, ", "),
                                         fmt::join(a->shape, ", "), axis));
    }
  }
  std::size_t outer = 1;
  for (std::size_t i = 0; i < axis; ++i) outer *= static_cast<std::size_t>(first[i]);
  ArrayF out;
  out.shape = first;
  out.shape[axis] = 0;
  for (const auto* a : arrays) out.shape[axis] += a->shape[axis];
  out.data.reserve(element_count(out.shape));
  for (std::size_t o = 0; o < outer; ++o) {
    for (const auto* a : arrays) {
      // The lower bound of 1 avoids a division by zero when an axis before the joining one is
      // empty.
      const std::size_t block = a->data.size() / std::max<std::size_t>(outer, 1);
      const float* src = a->data.data() + o * block;
      out.data.insert(out.data.end(), src, src + block);
    }
  }
  return out;
}

OnnxNemotronRunner::OnnxNemotronRunner(std::unique_ptr<Ort::Session> encoder,
                                       std::unique_ptr<Ort::Session> decoder_joint, NemotronDims dims)
    : encoder_(std::move(encoder)), decoder_joint_(std::move(decoder_joint)), dims_(dims) {}

OnnxNemotronRunner::~OnnxNemotronRunner() = default;

std::expected<std::vector<GrainEncoding>, RunnerError> OnnxNemotronRunner::encode_grains(
    std::span<const GrainInput* const> grains) {
  // The order of the grains is kept throughout: row b of each input and result b belong to
  // grains[b].
  const std::size_t batch = grains.size();
  // Inputs: a single grain is used as it stands; a batch is joined.
  ArrayF signal_joined, channel_joined, time_joined;
  const ArrayF* signal = nullptr;
  const ArrayF* channel = nullptr;
  const ArrayF* time = nullptr;
  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> cache_lens;
  if (batch == 1) {
    const GrainInput& g = *grains[0];
    // Pointers into the grain itself, so a single grain is encoded without copying its features or
    // caches; the caller must keep it alive during the call.
    signal = &g.features;
    channel = &g.state.encoder.last_channel;
    time = &g.state.encoder.last_time;
    lengths.push_back(static_cast<std::int64_t>(g.frame_count));
    cache_lens.assign(g.state.encoder.last_channel_len.data.begin(), g.state.encoder.last_channel_len.data.end());
  } else {
    // An empty span ends up here as well and is refused by stack_along_axis with "nothing to
    // stack".
    std::vector<const ArrayF*> parts;
    auto stack = [&](auto member, std::size_t axis, ArrayF& out) -> std::expected<void, RunnerError> {
      parts.clear();
      for (const auto* g : grains) parts.push_back(member(*g));
      auto joined = stack_along_axis(parts, axis);
      if (!joined) return std::unexpected(RunnerError::model("Failed to stack rows: " + joined.error()));
      out = std::move(*joined);
      return {};
    };
    // Features carry the batch on axis 0, but the caches have their layers there, so they are
    // joined on axis 1.
    if (auto r = stack([](const GrainInput& g) { return &g.features; }, 0, signal_joined); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = stack([](const GrainInput& g) { return &g.state.encoder.last_channel; }, 1, channel_joined); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = stack([](const GrainInput& g) { return &g.state.encoder.last_time; }, 1, time_joined); !r) {
      return std::unexpected(r.error());
    }
    for (const auto* g : grains) {
      lengths.push_back(static_cast<std::int64_t>(g->frame_count));
      const auto& l = g->state.encoder.last_channel_len.data;
      cache_lens.insert(cache_lens.end(), l.begin(), l.end());
    }
    signal = &signal_joined;
    channel = &channel_joined;
    time = &time_joined;
  }
  const std::vector<std::int64_t> lengths_shape{static_cast<std::int64_t>(lengths.size())};
  const std::vector<std::int64_t> cache_lens_shape{static_cast<std::int64_t>(cache_lens.size())};

  static constexpr std::array<const char*, 5> kInputs = {"processed_signal", "processed_signal_length",
                                                         "cache_last_channel", "cache_last_time",
                                                         "cache_last_channel_len"};
  static constexpr std::array<const char*, 5> kOutputs = {"encoded", "encoded_len", "cache_last_channel_next",
                                                          "cache_last_time_next", "cache_last_channel_len_next"};
  // A single grain's next caches have the shapes of its caches, so the runtime writes them
  // straight into arrays of ours instead of into its own for a copy afterwards.
  std::optional<ArrayF> own_channel, own_time;
  // A null value asks the runtime to allocate that output itself; slots 2 and 3 are replaced below
  // when the grain is alone.
  std::array<Ort::Value, 5> outputs{Ort::Value{nullptr}, Ort::Value{nullptr}, Ort::Value{nullptr},
                                    Ort::Value{nullptr}, Ort::Value{nullptr}};
  try {
    std::array<Ort::Value, 5> inputs{view_tensor(signal->data, signal->shape), view_tensor(lengths, lengths_shape),
                                     view_tensor(channel->data, channel->shape), view_tensor(time->data, time->shape),
                                     view_tensor(cache_lens, cache_lens_shape)};
    if (batch == 1) {
      // These are new arrays, not the input caches: the run reads the old caches while it writes
      // the next ones, and the caller's grain is const.
      own_channel = ArrayF{channel->shape, ArrayF::Storage(channel->data.size())};
      own_time = ArrayF{time->shape, ArrayF::Storage(time->data.size())};
      outputs[2] = view_tensor(own_channel->data, own_channel->shape);
      outputs[3] = view_tensor(own_time->data, own_time->shape);
    }
    // Started after the tensors are built and destroyed at the end of the block, so it measures
    // the session run and little else.
    SessionTimer timer(*session_time_);
    encoder_->Run(Ort::RunOptions{nullptr}, kInputs.data(), inputs.data(), inputs.size(), kOutputs.data(),
                  outputs.data(), outputs.size());
  } catch (const Ort::Exception& e) {
    return std::unexpected(runtime_error(e));
  }

  auto encoded = read_f32_output_nd(outputs[0], "encoder output", 3);
  if (!encoded) return std::unexpected(encoded.error());
  auto encoded_len = read_i64_output(outputs[1], "encoded_len");
  if (!encoded_len) return std::unexpected(encoded_len.error());
  // When the runtime wrote into our array, that array is moved out and outputs[2] is not read
  // again. Otherwise the values are copied from the runtime's tensor and the number of dimensions
  // is checked.
  auto next_channel = own_channel ? std::expected<ArrayF, RunnerError>(std::move(*own_channel))
                                  : read_f32_output_nd(outputs[2], "cache_last_channel", 4);
  if (!next_channel) return std::unexpected(next_channel.error());
  auto next_time = own_time ? std::expected<ArrayF, RunnerError>(std::move(*own_time))
                            : read_f32_output_nd(outputs[3], "cache_last_time", 4);
  if (!next_time) return std::unexpected(next_time.error());
  auto next_len = read_i64_output(outputs[4], "cache_len");
  if (!next_len) return std::unexpected(next_len.error());

  // Checked before the first use of encoded_len, which is indexed once for each grain below.
  if (encoded_len->data.size() < batch) {
    return std::unexpected(RunnerError::model(
        fmt::format("the encoder output encoded_len holds {} values for {} grains", encoded_len->data.size(), batch)));
  }
  std::vector<GrainEncoding> result;
  result.reserve(batch);
  if (batch == 1) {
    result.push_back(GrainEncoding{std::move(*encoded), std::move(*next_channel), std::move(*next_time),
                                   ArrayI64{{static_cast<std::int64_t>(next_len->data.size())},
                                            ArrayI64::Storage(next_len->data.begin(), next_len->data.end())},
                                   encoded_len->data[0]});
    return result;
  }
  // This check is for batches alone; a single grain above keeps the whole length vector, whatever
  // its size.
  if (next_len->data.size() < batch) {
    return std::unexpected(RunnerError::model(fmt::format(
        "the encoder output cache_last_channel_len_next holds {} values for {} grains", next_len->data.size(), batch)));
  }
  // slice_axis does not check its index, so each batch axis must hold at least `batch` rows before
  // the loop below cuts them out. Extra rows are ignored.
  if (encoded->shape[0] < static_cast<std::int64_t>(batch) || next_channel->shape[1] < static_cast<std::int64_t>(batch) ||
      next_time->shape[1] < static_cast<std::int64_t>(batch)) {
    return std::unexpected(RunnerError::model(fmt::format("the encoder returned fewer than {} grains", batch)));
  }
  for (std::size_t b = 0; b < batch; ++b) {
    // Each slice keeps a batch axis of 1, so the caches can go back in as the state of a single
    // grain or be stacked again with another.
    result.push_back(GrainEncoding{slice_axis(*encoded, 0, b), slice_axis(*next_channel, 1, b),
                                   slice_axis(*next_time, 1, b), ArrayI64{{1}, {next_len->data[b]}},
                                   encoded_len->data[b]});
  }
  return result;
}

// Greedy search over the frames of one encoding. `state` is advanced in place and carries over to
// the next grain of the same stream. If a run fails midway, the steps already taken stay in it
// although no ids are returned.
std::expected<std::vector<std::uint64_t>, RunnerError> OnnxNemotronRunner::decode_grain(const GrainEncoding& encoding,
                                                                                        DecoderState& state) {
  std::vector<std::uint64_t> ids;
  const auto& enc = encoding.encoded;
  if (encoding.encoded_len <= 0) return ids;
  // The element count must match the shape, because the copy of each frame below indexes the data
  // without further checks.
  if (enc.shape.size() != 3 || enc.shape[0] < 1 || element_count(enc.shape) != enc.data.size()) {
    return std::unexpected(RunnerError::model(
        fmt::format("Failed to reshape frame: the encoder frames have the shape [{}]", fmt::join(enc.shape, ", "))));
  }
  const auto width = static_cast<std::size_t>(enc.shape[1]);
  const auto frames_present = static_cast<std::size_t>(enc.shape[2]);
  // A model may claim more frames than it returned; only the ones present can be read.
  const std::size_t frames = std::min(static_cast<std::size_t>(encoding.encoded_len), frames_present);

  std::vector<float> frame(width);
  const std::vector<std::int64_t> frame_shape{1, static_cast<std::int64_t>(width), 1};
  std::vector<std::int32_t> target(1);
  const std::vector<std::int64_t> target_shape{1, 1};
  const std::vector<std::int32_t> target_length{1};
  const std::vector<std::int64_t> target_length_shape{1};
  static constexpr std::array<const char*, 5> kInputs = {"encoder_outputs", "targets", "target_length",
                                                         "input_states_1", "input_states_2"};
  static constexpr std::array<const char*, 3> kOutputs = {"outputs", "output_states_1", "output_states_2"};

  for (std::size_t t = 0; t < frames; ++t) {
    // The data is [1, width, frames], so the values of one frame lie frames_present apart. With 7
    // frames present, channel 2 of frame 3 is at 2 * 7 + 3 = 17. Stepping by `frames` would go
    // wrong whenever the claimed length is the shorter one.
    for (std::size_t c = 0; c < width; ++c) frame[c] = enc.data[c * frames_present + t];
    bool emitted = false;
    std::uint64_t runs = 0;
    // The decoder runs again on the same frame after each token, with that token as the new
    // target, until one of the breaks below moves on to the next frame.
    while (true) {
      target[0] = state.last_token;
      std::vector<Ort::Value> outputs;
      ++runs;
      try {
        std::array<Ort::Value, 5> inputs{view_tensor(frame, frame_shape), view_tensor(target, target_shape),
                                         view_tensor(target_length, target_length_shape),
                                         view_tensor(state.state_1.data, state.state_1.shape),
                                         view_tensor(state.state_2.data, state.state_2.shape)};
        SessionTimer timer(*session_time_);
        outputs = decoder_joint_->Run(Ort::RunOptions{nullptr}, kInputs.data(), inputs.data(), inputs.size(),
                                      kOutputs.data(), kOutputs.size());
      } catch (const Ort::Exception& e) {
        return std::unexpected(runtime_error(e));
      }
      // `logits` is a view into outputs[0], which therefore has to outlive the search for the
      // maximum; the two states are copied out.
      auto logits = read_f32_output(outputs[0], "logits");
      if (!logits) return std::unexpected(logits.error());
      auto state_1 = read_f32_output_nd(outputs[1], "state_1", 3);
      if (!state_1) return std::unexpected(state_1.error());
      auto state_2 = read_f32_output_nd(outputs[2], "state_2", 3);
      if (!state_2) return std::unexpected(state_2.error());

      // Arg-max: the first of equal maxima wins and a NaN is never taken.
      std::size_t best = 0;
      float best_value = -std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < logits->data.size(); ++i) {
        if (logits->data[i] > best_value) {
          best_value = logits->data[i];
          best = i;
        }
      }
      // Blank ends the frame, and so does a repeat of the token just emitted on it. `emitted`
      // starts false on each frame, so answers 5, 5 on one frame give one 5, and a 5 on the next
      // frame gives another. Leaving here drops the new states: the decoder state moves only with
      // an emitted token.
      if (best == dims_.blank_id || (emitted && static_cast<std::int64_t>(best) == state.last_token)) break;
      ids.push_back(best);
      // Token and states are replaced together, since the next run must see the states that belong
      // to its target.
      state.last_token = static_cast<std::int32_t>(best);
      state.state_1 = std::move(*state_1);
      state.state_2 = std::move(*state_2);
      emitted = true;
      // A run either emits one token or has left the loop above, so a frame yields at most ten.
      if (runs >= kMaxSymbolsPerFrame) break;
    }
  }
  return ids;
}

// Tries the batch path once with two grains of zeros and fresh states. Only success or failure is
// of interest: it covers the joining of the inputs, the run itself and the checks on the returned
// shapes, and the encodings are dropped.
std::expected<void, RunnerError> OnnxNemotronRunner::probe_batch2() {
  GrainInput a{ArrayF::zeros({1, static_cast<std::int64_t>(kMelBands), static_cast<std::int64_t>(kGrainTensorFrames)}),
               new_nemotron_state(dims_), kGrainTensorFrames};
  GrainInput b = a;
  const std::array<const GrainInput*, 2> grains{&a, &b};
  auto r = encode_grains(grains);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace velto_asr::nemotron
