#pragma once
// The one interface every recogniser answers to, and the values that cross it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto_asr {

enum class AsrErrorKind : std::uint8_t {
  NotFound,
  DownloadFailed,
  InferenceFailed,
  IdentityMismatch,
  UnsupportedBackend,
  Busy,
};

// Error of every engine, loader, catalogue and lifecycle operation: a kind and a whole sentence.
struct AsrError {
  AsrErrorKind kind;
  std::string text;

  static AsrError not_found(std::string text) { return {AsrErrorKind::NotFound, std::move(text)}; }
  static AsrError download_failed(std::string text) { return {AsrErrorKind::DownloadFailed, std::move(text)}; }
  static AsrError inference_failed(std::string text) { return {AsrErrorKind::InferenceFailed, std::move(text)}; }
  static AsrError identity_mismatch(std::string text) { return {AsrErrorKind::IdentityMismatch, std::move(text)}; }
  static AsrError unsupported_backend(std::string text) { return {AsrErrorKind::UnsupportedBackend, std::move(text)}; }
  static AsrError busy(std::string text) { return {AsrErrorKind::Busy, std::move(text)}; }

  bool operator==(const AsrError&) const = default;
};

// "asr model not found: ..." and so on: the kind's prefix followed by the text.
std::string asr_engine_error_fmt(const AsrError& error);

// Compute device of an engine: a closed set plus free text.
class ExecutionProvider {
 public:
  enum class Kind : std::uint8_t { Cpu, Metal, Vulkan, Cuda, CoreMl, DirectMl, Other };

  constexpr ExecutionProvider(Kind kind = Kind::Cpu) : kind_(kind) {}  // NOLINT: implicit on purpose
  static ExecutionProvider other(std::string text) {
    ExecutionProvider p(Kind::Other);
    p.other_ = std::move(text);
    return p;
  }

  Kind kind() const { return kind_; }
  // The free text of `Other`; empty for the named devices.
  const std::string& other_text() const { return other_; }

  bool operator==(const ExecutionProvider&) const = default;

 private:
  Kind kind_;
  std::string other_;
};

// Display name: "cpu", "metal", ..., or the text of `Other`.
std::string execution_provider_name(const ExecutionProvider& provider);
// Debugging form: `Cpu`, `DirectMl`, `Other("npu")`.
std::string execution_provider_debug_name(const ExecutionProvider& provider);

std::vector<ExecutionProvider> clone_provider_list(std::span<const ExecutionProvider> providers);

// The accelerator a batch engine is asked to use; the application always asks for Auto.
enum class AcceleratorChoice : std::uint8_t { Auto = 0, Cpu, Metal, Vulkan, Cuda, CoreMl, DirectMl };

// "auto", "cpu", "metal", "vulkan", "cuda", "coreml", "directml".
std::string_view accelerator_choice_name(AcceleratorChoice choice);

std::expected<ExecutionProvider, AsrError> select_execution_provider(AcceleratorChoice choice,
                                                                     std::span<const ExecutionProvider> available);

struct EnginePlacement {
  std::string device_label;
  std::vector<ExecutionProvider> providers;
  ExecutionProvider execution_provider;

  bool operator==(const EnginePlacement&) const = default;
};

// The streaming engine's placement: "cpu", [Cpu], Cpu.
EnginePlacement cpu_placement();

struct TranscriptPiece {
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;

  bool operator==(const TranscriptPiece&) const = default;
};

struct AsrTranscript {
  std::string text;
  std::vector<TranscriptPiece> pieces;
  std::string backend;
  std::string model_id;
  ExecutionProvider execution_provider;
};

// Seconds to whole milliseconds: nearest, halves away from zero; NaN and non-positive give 0;
// saturates at the 32-bit maximum.
std::uint32_t seconds_to_ms(float seconds);

// The result of one streaming feed: the text the fed samples completed, the samples fed since
// the last reset (after this call) and the stream epoch at the time of the call.
struct StreamPartial {
  std::string text;
  std::uint64_t samples_fed = 0;
  std::uint32_t epoch = 0;
};

// A loaded recogniser. Owned through one pointer by its holder, used by one thread at a time.
class AsrEngine {
 public:
  virtual ~AsrEngine() = default;

  virtual std::string_view name() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual EnginePlacement placement() const = 0;
  virtual std::optional<std::uint32_t> model_size_mib() const = 0;
  virtual bool is_batch() const = 0;
  // One whole clip of 16 kHz mono samples.
  virtual std::expected<AsrTranscript, AsrError> transcribe(std::span<const float> samples) = 0;
};

// The streaming extension: incremental feeding of one utterance at a time.
class StreamingAsrEngine : public AsrEngine {
 public:
  virtual std::expected<StreamPartial, AsrError> feed(std::span<const float> samples) = 0;
  virtual std::expected<AsrTranscript, AsrError> finalize_stream() = 0;
  virtual void reset() = 0;
  // Total time the stream's work waited at the engine thread.
  virtual std::chrono::nanoseconds wait_total() const = 0;
  virtual std::uint64_t paired_grain_count() const = 0;
};

// Shared callable holding one accelerator choice: model id in, owned engine out.
using EngineLoader = std::shared_ptr<const std::function<std::expected<std::unique_ptr<AsrEngine>, AsrError>(std::string_view)>>;

}  // namespace velto_asr
