#pragma once
// The streaming model's runner: the cache-aware encoder step over one grain (or two grains of
// two streams in one call) and the greedy transducer decoder, behind one small interface that
// the engine thread drives.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "murrow/error.hpp"

namespace Ort {
struct Session;
}

namespace velto_asr::nemotron {

using murrow::RunnerError;

// Large blocks (the encoder caches, megabytes each) are kept for reuse when freed: every
// grain replaces a stream's caches with arrays of the same sizes, and fresh pages from the
// system would cost more than the grain's own work.
void* allocate_block(std::size_t bytes);
void release_block(void* p, std::size_t bytes) noexcept;

// Leaves new elements uninitialised on resize: the encoder caches are megabytes that the
// runtime overwrites whole, so zero-filling them first would be wasted work on every grain.
template <class T>
struct UninitAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { release_block(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const UninitAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A dense row-major array with owned storage.
template <class T>
struct Array {
  using Storage = std::vector<T, UninitAllocator<T>>;
  std::vector<std::int64_t> shape;
  Storage data;

  static Array zeros(std::vector<std::int64_t> shape) {
    std::size_t n = 1;
    for (auto d : shape) n *= static_cast<std::size_t>(d);
    return Array{std::move(shape), Storage(n, T{})};
  }
  bool operator==(const Array&) const = default;
};
using ArrayF = Array<float>;
using ArrayI64 = Array<std::int64_t>;

struct NemotronDims {
  std::uint64_t encoder_layers = 24;
  std::uint64_t model_width = 1024;
  std::uint64_t channel_cache_len = 70;
  std::uint64_t time_cache_len = 8;
  std::uint64_t decoder_hidden = 640;
  std::uint64_t decoder_layers = 2;
  std::uint64_t vocab_bound = 0;
  std::uint64_t blank_id = 0;

  bool operator==(const NemotronDims&) const = default;
};

struct EncoderCache {
  ArrayF last_channel;          // [layers, 1, channel cache, width]
  ArrayF last_time;             // [layers, 1, width, time cache]
  ArrayI64 last_channel_len;    // [1]

  bool operator==(const EncoderCache&) const = default;
};

struct DecoderState {
  ArrayF state_1;  // [decoder layers, 1, hidden]
  ArrayF state_2;
  std::int32_t last_token = 0;

  bool operator==(const DecoderState&) const = default;
};

// Everything one stream carries from grain to grain.
struct NemotronState {
  EncoderCache encoder;
  DecoderState decoder;

  bool operator==(const NemotronState&) const = default;
};

EncoderCache new_encoder_cache(const NemotronDims& dims);
NemotronState new_nemotron_state(const NemotronDims& dims);

struct GrainInput {
  ArrayF features;  // [1, 128, T]
  NemotronState state;
  std::uint64_t frame_count = 0;
};

struct GrainEncoding {
  ArrayF encoded;  // [1, width, T']
  ArrayF next_last_channel;
  ArrayF next_last_time;
  ArrayI64 next_last_channel_len;
  std::int64_t encoded_len = 0;
};

// Joins arrays along `axis`; all other extents must agree and there must be at least one.
[[nodiscard]] std::expected<ArrayF, std::string> stack_along_axis(std::span<const ArrayF* const> arrays, std::size_t axis);

class NemotronRunner {
 public:
  virtual ~NemotronRunner() = default;
  // One or two grains (of equal frame extent, from two streams) in one encoder call; one
  // encoding per grain in input order.
  [[nodiscard]] virtual std::expected<std::vector<GrainEncoding>, RunnerError> encode_grains(
      std::span<const GrainInput* const> grains) = 0;
  // Greedy decoding of one grain's frames; updates `state` as tokens are emitted.
  [[nodiscard]] virtual std::expected<std::vector<std::uint64_t>, RunnerError> decode_grain(const GrainEncoding& encoding,
                                                                              DecoderState& state) = 0;
  // Two silent grains in one call: whether the loaded encoder takes a batch of two.
  [[nodiscard]] virtual std::expected<void, RunnerError> probe_batch2() = 0;
};

// The runner on the two onnxruntime sessions.
class OnnxNemotronRunner final : public NemotronRunner {
 public:
  OnnxNemotronRunner(std::unique_ptr<Ort::Session> encoder, std::unique_ptr<Ort::Session> decoder_joint,
                     NemotronDims dims);
  ~OnnxNemotronRunner() override;

  [[nodiscard]] std::expected<std::vector<GrainEncoding>, RunnerError> encode_grains(
      std::span<const GrainInput* const> grains) override;
  [[nodiscard]] std::expected<std::vector<std::uint64_t>, RunnerError> decode_grain(const GrainEncoding& encoding,
                                                                      DecoderState& state) override;
  [[nodiscard]] std::expected<void, RunnerError> probe_batch2() override;

  const NemotronDims& dims() const { return dims_; }
  // Time spent inside the sessions' runs so far, in nanoseconds of the clock and of the
  // engine thread's CPU; readable from any thread, so the engine's own work per grain can be
  // told apart from the runtime's.
  struct SessionTime {
    std::atomic<std::uint64_t> wall{0};
    std::atomic<std::uint64_t> thread_cpu{0};
  };
  std::shared_ptr<const SessionTime> session_time() const { return session_time_; }

 private:
  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<Ort::Session> decoder_joint_;
  NemotronDims dims_;
  std::shared_ptr<SessionTime> session_time_ = std::make_shared<SessionTime>();
};

}  // namespace velto_asr::nemotron
