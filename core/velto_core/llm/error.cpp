/*
 * Turns language-model errors into text, prices calls and reads single entries of a model list.
 * Error messages replace a provider's body with its length and a hash, so equal bodies can be
 * recognised without being shown. The list reader takes context sizes from several possible
 * members through shared helpers that drop unusable numbers. No state is kept between calls.
 */
#include "velto_core/llm/error.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto_core::llm {
namespace {

// These are SipHash's standard starting constants; with both key halves 0, mixing the key in would
// change nothing, so that step is absent.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  // Each line uses values changed by the lines before it, so the order is part of the algorithm.
  // Sums wrap modulo 2^64 by design.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // One round per block is the 1 in SipHash-1-3. The word goes into v3 before the round and into
  // v0 after it.
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t siphash13(std::string_view data) {
  SipState s;
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Bytes are assembled lowest first by shifting, so the fingerprint is the same on
    // little-endian and big-endian machines.
    for (int b = 0; b < 8; ++b) m |= std::uint64_t{static_cast<unsigned char>(data[i + b])} << (8 * b);
    s.block(m);
  }
  // The top byte holds the length modulo 256 and at most seven leftover bytes fill the rest, so
  // they cannot overlap. For "abc" plus the 0xff that body_fingerprint appends, the length is 4
  // and the word is 0x04000000ff636261.
  std::uint64_t last = std::uint64_t{n & 0xff} << 56;
  for (std::size_t b = 0; i + b < n; ++b) last |= std::uint64_t{static_cast<unsigned char>(data[i + b])} << (8 * b);
  s.block(last);
  s.v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Zero, negatives, fractions and non-numbers give none. Larger values are capped, not wrapped:
// 5000000000 becomes 4294967295.
std::optional<std::uint32_t> positive_integer(const nlohmann::json& v) {
  // Must come before the signed test, because is_number_integer is also true for unsigned values,
  // and one above the int64 range would turn negative there and be dropped.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n == 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> positive_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return positive_integer(*it);
}

}  // namespace

std::string body_fingerprint(std::string_view body) {
  std::string bytes(body);
  // Because of this byte even an empty body hashes one byte. Changing it would change every
  // fingerprint and break comparison with earlier messages.
  bytes.push_back(static_cast<char>(0xff));
  return fmt::format("{:016x}", siphash13(bytes));
}

std::string LlmError::message() const {
  switch (kind) {
    case Kind::Timeout:
      return fmt::format("llm call timed out after {}ms", timeout_ms);
    case Kind::Transport:
      return fmt::format("llm transport error: {}", text);
    case Kind::Http:
      // Both figures describe the stored text, which for Http is the body excerpt, so body_len is
      // the excerpt's length in bytes.
      return fmt::format("llm provider returned HTTP {} (body_len={}, body_fingerprint={})", status, text.size(),
                         body_fingerprint(text));
    case Kind::Parse:
      return fmt::format("failed to parse llm provider response: {}", text);
    case Kind::Truncated:
      return fmt::format("provider response was cut off at max tokens ({} tokens out)", tokens_out);
    case Kind::MissingKey:
      return fmt::format("missing API key: {}", text);
    case Kind::Config:
      return fmt::format("invalid llm gateway configuration: {}", text);
    case Kind::NotImplemented:
      return fmt::format("not implemented: {}", text);
    case Kind::Refused:
      return fmt::format("llm provider gave no answer: {}", text);
    case Kind::TooLarge:
      return fmt::format("llm provider's answer is too large to read: {}", text);
  }
  return text;
}

ModelPrices model_price_per_mtok(config::CloudProvider provider, std::string_view model) {
  using P = config::CloudProvider;
  struct Row {
    P provider;
    std::string_view model;
    ModelPrices prices;
  };
  static constexpr Row kTable[] = {
      {P::OpenRouter, "openai/gpt-5.6-luna", {1, 6}},       {P::OpenRouter, "openai/gpt-5.6-terra", {2.5, 15}},
      {P::OpenRouter, "google/gemini-3.5-flash", {1.5, 9}}, {P::OpenRouter, "anthropic/claude-sonnet-5", {3, 15}},
      {P::OpenAi, "gpt-5.6-luna", {1, 6}},                  {P::OpenAi, "gpt-5.6-terra", {2.5, 15}},
      {P::Anthropic, "claude-sonnet-5", {3, 15}},
  };
  for (const auto& row : kTable) {
    // Provider and name must both match. "claude-sonnet-5" costs 3 and 15 under Anthropic, but
    // under OpenRouter, where the row has an "anthropic/" prefix, it falls through to 1 and 6.
    if (row.provider == provider && row.model == model) return row.prices;
  }
  return {1, 6};
}

// At prices of 3 and 15, 500,000 tokens in and 100,000 out cost 1.5 + 1.5 = 3 dollars.
double cost_usd(const ModelPrices& prices, std::uint32_t tokens_in, std::uint32_t tokens_out) {
  return static_cast<double>(tokens_in) / 1'000'000.0 * prices.input_per_mtok +
         static_cast<double>(tokens_out) / 1'000'000.0 * prices.output_per_mtok;
}

// Sets failed but never clears it, so the caller must start with false. Missing or unusable
// context sizes are no failure; they just stay empty.
std::optional<ListedModel> parse_listed_model(const nlohmann::json& element, bool& failed) {
  if (!element.is_object()) {
    failed = true;
    return std::nullopt;
  }
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) {
    failed = true;
    return std::nullopt;
  }
  ListedModel model;
  model.id = id->get<std::string>();
  const nlohmann::json* meta = nullptr;
  if (auto it = element.find("meta"); it != element.end() && it->is_object()) meta = &*it;
  if (meta) model.loaded_context_tokens = positive_member(*meta, "n_ctx");
  // The first usable value wins: context_length, then meta's n_ctx_train, then max_context_length.
  // A context_length of 0 counts as absent, so the search goes on.
  model.max_context_tokens = positive_member(element, "context_length");
  if (!model.max_context_tokens && meta) model.max_context_tokens = positive_member(*meta, "n_ctx_train");
  if (!model.max_context_tokens) model.max_context_tokens = positive_member(element, "max_context_length");
  return model;
}

}  // namespace velto_core::llm
