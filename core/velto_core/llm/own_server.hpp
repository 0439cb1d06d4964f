#pragma once
// The user's own OpenAI-compatible server: its base address and provider settings checked
// and normalised.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velto_core::llm {

enum class BaseUrlError : std::uint8_t { Empty, Unparseable, UnsupportedScheme, HasCredentials, HasQuery, HasFragment };

// Trimmed; http or https only; no user, password, query or fragment. The result is the origin
// (a default port left out) and the path without trailing slashes or a final "/chat/completions".
[[nodiscard]] std::expected<std::string, BaseUrlError> normalize_base_url(std::string_view text);

struct OwnServerProviderConfig {
  std::string base_url;
  std::string model;
  std::optional<std::uint32_t> context_tokens;  // none for 0; at most kMaxContextTokens
};

inline constexpr std::uint32_t kMaxContextTokens = 131072;

struct OwnServerError {
  enum class Kind : std::uint8_t { BaseUrl, EmptyModel };
  Kind kind = Kind::BaseUrl;
  BaseUrlError base_url = BaseUrlError::Empty;
  std::string message() const;
};

[[nodiscard]] std::expected<OwnServerProviderConfig, OwnServerError> own_server_provider_config(
    std::string_view base_url, std::string_view model, std::optional<std::uint32_t> context_tokens);

}  // namespace velto_core::llm
