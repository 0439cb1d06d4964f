#pragma once
// The check of the user's own server before it is saved: is the address acceptable, does the
// server answer with the key given, which models does it list, which one will be used, how
// large is its context, does it answer a chat, and (when asked) does it return structured
// output. Every problem becomes a step result; the probe itself never fails.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_core/llm/error.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/own_server.hpp"

namespace velto_core::llm::endpoint_probe {

enum class ProbeFailure : std::uint8_t {
  InvalidUrl,
  Unreachable,
  Timeout,
  Unauthorized,
  NoModel,
  ModelNotFound,
  NotOpenAiCompatible,
  StructuredOutputUnsupported,
  // The key was not sent: plain http to another machine without the user's consent.
  PlainHttpKeyWithheld,
  // The server answered, larger than any answer Velto reads.
  AnswerTooLarge,
};
// "invalidUrl", …, "structuredOutputUnsupported", "plainHttpKeyWithheld", "answerTooLarge".
std::string_view probe_failure_name(ProbeFailure failure);

struct ProbeStep {
  enum class State : std::uint8_t { Ok, Failed, Skipped };
  State state = State::Skipped;
  std::uint32_t latency_ms = 0;
  ProbeFailure failure = ProbeFailure::Unreachable;
  static ProbeStep ok(std::uint32_t ms) { return {State::Ok, ms, ProbeFailure::Unreachable}; }
  static ProbeStep failed(ProbeFailure f) { return {State::Failed, 0, f}; }
  friend bool operator==(const ProbeStep&, const ProbeStep&) = default;
};

namespace credential {
struct None {};
struct UseSaved {};
struct Replace {
  std::string key;
};
}  // namespace credential
using Credential = std::variant<credential::None, credential::UseSaved, credential::Replace>;

struct SavedOwnServer {
  std::string base_url;
  // Absent: nothing stored; a text: the key; Unreadable: the store could not be read.
  std::variant<std::monostate, std::string, own_server_key::Unreadable> key;
};

struct ProbeInput {
  std::string base_url;
  std::optional<std::string> model;
  Credential credential = credential::None{};
  bool check_structured = false;
  std::optional<SavedOwnServer> saved;
  // The user's saved consent to send the key over plain http to another machine.
  bool plain_http_accepted = false;
  std::shared_ptr<LlmGateway> gateway;
};

struct OwnServerProbe {
  std::string base_url;
  std::vector<std::string> models;
  std::optional<std::string> model;
  std::optional<std::uint32_t> runtime_context_tokens;
  std::optional<std::uint32_t> advertised_max_context_tokens;
  ProbeStep chat;
  ProbeStep structured_output;
  bool plain_http = false;
};

OwnServerProbe probe_own_server(const ProbeInput& input);

struct FetchError {
  enum class Kind : std::uint8_t { SendFailed, TimedOut, BadStatus, TooLarge };
  Kind kind = Kind::SendFailed;
  std::uint16_t status = 0;
  friend bool operator==(const FetchError&, const FetchError&) = default;
};

inline constexpr std::uint64_t kMaxProbeBody = 1024 * 1024;

[[nodiscard]] std::expected<std::string, FetchError> fetch_json(const std::optional<std::string>& key, const std::string& url,
                                                                std::chrono::milliseconds limit);

struct NotListed {};
using ModelListResult = std::variant<std::vector<ListedModel>, ProbeFailure, NotListed>;
ModelListResult read_model_list(const std::expected<std::string, FetchError>& answer);

bool looks_like_model_not_found(std::string_view body);

// The OwnServerVerifyResult the interface shows for a step.
nlohmann::json verify_result_json(const ProbeStep& step);

}  // namespace velto_core::llm::endpoint_probe
