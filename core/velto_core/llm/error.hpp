#pragma once
// The one error of every language-model call, the built-in price table, and the reader of one
// entry of an OpenAI-compatible model list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "velto_core/config/shared_values.hpp"

namespace velto_core::llm {

struct LlmError {
  // The order is fixed: callers match on it.
  enum class Kind : std::uint8_t { Timeout, Transport, Http, Parse, Truncated, MissingKey, Config, NotImplemented, Refused, TooLarge };

  Kind kind = Kind::Config;
  std::uint64_t timeout_ms = 0;  // Timeout
  std::uint16_t status = 0;      // Http
  std::uint32_t tokens_out = 0;  // Truncated
  // Transport, Parse, MissingKey, Config, NotImplemented, Refused and TooLarge: the sentence; Http: the
  // body excerpt.
  std::string text;
  // Http: how long the provider asked the caller to wait (Retry-After), when it said.
  std::optional<std::uint64_t> retry_after_ms;

  static LlmError timeout(std::uint64_t ms) { return {Kind::Timeout, ms, 0, 0, {}}; }
  static LlmError transport(std::string t) { return {Kind::Transport, 0, 0, 0, std::move(t)}; }
  static LlmError http(std::uint16_t status, std::string body) { return {Kind::Http, 0, status, 0, std::move(body)}; }
  static LlmError parse(std::string t) { return {Kind::Parse, 0, 0, 0, std::move(t)}; }
  static LlmError truncated(std::uint32_t tokens) { return {Kind::Truncated, 0, 0, tokens, {}}; }
  static LlmError missing_key(std::string t) { return {Kind::MissingKey, 0, 0, 0, std::move(t)}; }
  static LlmError config(std::string t) { return {Kind::Config, 0, 0, 0, std::move(t)}; }
  static LlmError not_implemented(std::string_view t) { return {Kind::NotImplemented, 0, 0, 0, std::string(t)}; }
  // The model declined, or the provider's filter stopped the answer: no text to use.
  static LlmError refused(std::string t) { return {Kind::Refused, 0, 0, 0, std::move(t)}; }
  // The answer came, but larger than any answer Velto reads: not a server that cannot be reached.
  static LlmError too_large(std::string t) { return {Kind::TooLarge, 0, 0, 0, std::move(t)}; }

  // The shown text; a provider's body appears only as its length and fingerprint.
  std::string message() const;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

// SipHash-1-3 (keys 0 and 0) of the bytes followed by 0xFF, as 16 lower-case hex digits.
std::string body_fingerprint(std::string_view body);

struct ModelPrices {
  double input_per_mtok = 0;
  double output_per_mtok = 0;
  friend bool operator==(const ModelPrices&, const ModelPrices&) = default;
};

// US dollars per million tokens; exact pairs only, every other pair costs 1 and 6.
ModelPrices model_price_per_mtok(config::CloudProvider provider, std::string_view model);
double cost_usd(const ModelPrices& prices, std::uint32_t tokens_in, std::uint32_t tokens_out);

struct ListedModel {
  std::string id;
  std::optional<std::uint32_t> loaded_context_tokens;
  std::optional<std::uint32_t> max_context_tokens;
  friend bool operator==(const ListedModel&, const ListedModel&) = default;
};

// One element of a model list's "data"; none (and `failed` set) when it has no string id.
std::optional<ListedModel> parse_listed_model(const nlohmann::json& element, bool& failed);

}  // namespace velto_core::llm
