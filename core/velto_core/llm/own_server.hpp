#pragma once
// The user's own OpenAI-compatible server: its typed address made canonical, its settings
// record checked, and the provider configuration the gateway talks to it under.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto_core/config/shared_values.hpp"
#include "velto_core/llm/provider.hpp"

namespace velto_core::llm {

// The order is fixed: the save command turns each code into its own sentence.
enum class BaseUrlError : std::uint8_t { Empty, NotHttp, HasCredentials, HasQuery, HasFragment, NoHost, NotAUrl };

// The canonical base URL: origin (default port left out) and path without trailing slashes
// or a final "/chat/completions"; never a query, fragment or credentials.
[[nodiscard]] std::expected<std::string, BaseUrlError> normalize_base_url(std::string_view text);

// Trailing slashes off the base, leading ones off the path, joined by one "/".
std::string join_url(std::string_view base, std::string_view path);

inline constexpr std::uint32_t kMaxContextTokens = 131072;

struct OwnServerConfigError {
  enum class Kind : std::uint8_t { BaseUrl, EmptyModel };
  Kind kind = Kind::BaseUrl;
  BaseUrlError base_url = BaseUrlError::Empty;
  // The one-byte code: 0 to 6 for the address, 255 for an empty model.
  std::uint8_t code() const { return kind == Kind::EmptyModel ? 255 : static_cast<std::uint8_t>(base_url); }
  // The sentence the save command shows.
  std::string message() const;
};

[[nodiscard]] std::expected<config::OwnServerConfig, OwnServerConfigError> own_server_provider_config(
    std::string_view base_url, std::string_view model, std::optional<std::uint32_t> context_tokens);

namespace own_server_key {
struct None {};
struct Secret {
  std::string key;
};
struct Unreadable {};
}  // namespace own_server_key
using OwnServerKey = std::variant<own_server_key::None, own_server_key::Secret, own_server_key::Unreadable>;

// Inputs are not checked: they come from own_server_provider_config or the probe's checks.
// `plain_http_accepted` is the user's saved consent to send the key over plain http to
// another machine.
ProviderConfig own_server_provider(std::string base_url, std::string model, const OwnServerKey& key,
                                   std::uint64_t timeout_ms, std::optional<std::uint32_t> max_tokens,
                                   bool plain_http_accepted = false);

// localhost, 127.0.0.0/8, ::1 and ::ffff:127.x.y.z; false for host names and for text that
// is not a URL.
bool is_loopback_url(std::string_view text);
// Plain http to a host that is not this machine: a key sent there crosses the network in the clear.
bool is_plain_http_to_remote(std::string_view base_url);

}  // namespace velto_core::llm
