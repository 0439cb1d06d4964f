#pragma once
// The cleanup call: the normalised text of one dictation goes to a language model, and an
// answer always comes back: the model's text, or the input unchanged with the reason as data.
// Cloud cleanup tries the primary provider and then the fallback; local cleanup asks the local
// model runtime and never falls back to the cloud.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_base/async/task.hpp"
#include "velto_core/cleanup/prompts.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"
#include "velto_core/trace/machine_info.hpp"

namespace velto_core::cleanup {

using velto_base::async::Task;
// The local runtime reports why it cannot clean up by its own failure kind.
using CleanupFailureKind = llm::local_runtime::LocalFailureKind;

// What the cleanup reads of a provider's configuration; the connection details stay the
// gateway's business.
struct ProviderConfig {
  std::string name;  // openai, openrouter, anthropic, own_server
  std::string model;
  CleanupPromptInputs prompt_inputs;
  PromptVersion prompt_version = PromptVersion::CleanupV4;
};

struct CleanupResponse {
  std::string text;
  std::string model;
  std::string prompt_version;
  double cost_usd = 0;
  std::uint64_t latency_ms = 0;
  std::uint32_t tokens_in = 0;
  std::uint32_t tokens_out = 0;
};

struct LlmError {
  enum class Kind : std::uint8_t { Timeout, Transport, ProviderHttp, Parse, Truncated, MissingApiKey, Config, NotImplemented };
  Kind kind = Kind::Transport;
  std::string text;  // the display text
  std::uint64_t timeout_ms = 0;
  std::uint16_t status = 0;
  std::string body;
};
// A short label for log events.
std::string llm_error_class(const LlmError& error);

// The language-model gateway as the cleanup calls it: renders the prompt of the configured
// version and makes one chat call, bounded by `budget`.
class CleanupGateway {
 public:
  virtual ~CleanupGateway() = default;
  [[nodiscard]] virtual Task<std::expected<CleanupResponse, LlmError>> cleanup(std::string text, const ProviderConfig& provider,
                                                                               std::chrono::milliseconds budget) = 0;
};

struct LocalCleanupRequest {
  std::string model_id;
  std::optional<std::string> extra_text;
  std::uint64_t extra_number = 0;
  std::uint8_t extra_code = 0;
  std::optional<std::string> trace_id;
};

// The local model as the cleanup calls it; the program's is the local model server's cleanup
// runtime of the chosen model.
class LocalCleanupModel {
 public:
  virtual ~LocalCleanupModel() = default;
  [[nodiscard]] virtual Task<std::expected<CleanupResponse, CleanupFailureKind>> cleanup_chat(std::string text,
                                                                                              LocalCleanupRequest request,
                                                                                              std::chrono::milliseconds budget) = 0;
  // The first field of the runtime's status: its model id.
  virtual std::string status_model_id() = 0;
  // The placement of the last call, handed out once.
  virtual std::optional<trace::ModelPlacement> take_placement() = 0;
};

struct CleanupInput {
  std::string text;
  std::optional<std::string> trace_id;
};

struct AttemptSucceeded {
  std::uint32_t tokens_in = 0;
  std::uint32_t tokens_out = 0;
  double cost_usd = 0;
  std::uint64_t latency_ms = 0;
  std::string prompt_version;
};
struct AttemptFailed {
  std::string error;
};
struct AttemptSkipped {};

struct CleanupAttempt {
  std::string provider;
  std::string model;
  std::variant<AttemptSucceeded, AttemptFailed, AttemptSkipped> result;
};

struct CleanupOutcome {
  std::string text;
  std::vector<CleanupAttempt> attempts;
  std::optional<std::string> reason;
  std::optional<trace::ModelPlacement> placement;
  std::optional<std::string> trace_id;
};

class CleanupBackend {
 public:
  virtual ~CleanupBackend() = default;
  // Never fails; each call is its own task.
  virtual Task<CleanupOutcome> clean(CleanupInput input) const = 0;
};

class CloudCleanup final : public CleanupBackend {
 public:
  CloudCleanup(std::optional<ProviderConfig> primary, std::optional<ProviderConfig> fallback, bool enabled,
               std::shared_ptr<CleanupGateway> gateway, std::chrono::milliseconds budget)
      : primary_(std::move(primary)),
        fallback_(std::move(fallback)),
        enabled_(enabled),
        gateway_(std::move(gateway)),
        budget_(budget) {}
  Task<CleanupOutcome> clean(CleanupInput input) const override;

 private:
  std::optional<ProviderConfig> primary_;
  std::optional<ProviderConfig> fallback_;
  bool enabled_;
  std::shared_ptr<CleanupGateway> gateway_;
  std::chrono::milliseconds budget_;
};

struct LocalReady {
  std::string model_id;
  std::shared_ptr<LocalCleanupModel> runtime;
  std::optional<std::string> extra_text;
  std::uint64_t extra_number = 0;
  std::uint8_t extra_code = 0;
};
struct LocalModelArriving {
  std::string model_id;
};
struct LocalUnavailable {
  std::string model_id;
  CleanupFailureKind kind;
  // The reason was already told (a runtime or model that is not there yet is said once, not at
  // every dictation).
  bool already_counted = false;
};
using LocalCleanupReadiness = std::variant<LocalReady, LocalModelArriving, LocalUnavailable>;

class LocalCleanup final : public CleanupBackend {
 public:
  LocalCleanup(LocalCleanupReadiness readiness, std::chrono::milliseconds budget)
      : readiness_(std::move(readiness)), budget_(budget) {}
  Task<CleanupOutcome> clean(CleanupInput input) const override;

 private:
  LocalCleanupReadiness readiness_;
  std::chrono::milliseconds budget_;
};

struct ProviderAttemptResult {
  CleanupAttempt attempt;
  std::optional<std::string> text;
};
Task<ProviderAttemptResult> cleanup_provider_attempt(CleanupGateway& gateway, std::string text,
                                                     const ProviderConfig& provider, std::chrono::milliseconds budget);

CleanupOutcome preserved_cleanup_outcome(CleanupInput input, std::optional<std::string> reason);
CleanupOutcome local_cleanup_unavailable(CleanupInput input, std::string model_id, std::string_view kind_name,
                                         bool already_counted, std::optional<trace::ModelPlacement> placement);

// min(4000 + 10 × max(words − 150, 0), 8000) ms.
std::chrono::milliseconds cleanup_budget_for_words(std::uint32_t words);

}  // namespace velto_core::cleanup
