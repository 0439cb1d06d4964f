/*
 * Turns the address a user typed into one canonical base URL, or into a code for what is wrong
 * with it, and builds the settings record and the provider configuration. The order is address
 * check, then record, then provider, since the last step takes its inputs as they come. The
 * loopback tests parse a URL on their own and tell whether a key sent over plain http would leave
 * this machine.
 */
#include "velto_core/llm/own_server.hpp"

#include <algorithm>

#include "velto_core/llm/url.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm {
namespace {

void strip_trailing_slashes(std::string& path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
}

BaseUrlError unparseable(std::string_view trimmed) {
  const auto sep = trimmed.find("://");
  if (sep == std::string_view::npos) return BaseUrlError::NotHttp;
  std::string_view authority = trimmed.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty() || authority.front() == ':') return BaseUrlError::NoHost;
  return BaseUrlError::NotAUrl;
}

}  // namespace

std::expected<std::string, BaseUrlError> normalize_base_url(std::string_view text) {
  const std::string_view trimmed = velto_base::text::trim(text);
  if (trimmed.empty()) return std::unexpected(BaseUrlError::Empty);
  auto url = url::parse(trimmed);
  if (!url) return std::unexpected(unparseable(trimmed));
  // localhost:8080 does parse, with localhost as its scheme, and is turned down here.
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(BaseUrlError::NotHttp);
  if (!url->username.empty() || !url->password.empty()) return std::unexpected(BaseUrlError::HasCredentials);
  // Tests presence, not content: a bare ? at the end gives an empty query and is refused too.
  if (url->query) return std::unexpected(BaseUrlError::HasQuery);
  if (url->fragment) return std::unexpected(BaseUrlError::HasFragment);
  std::string path = url->path;
  strip_trailing_slashes(path);
  constexpr std::string_view kEndpoint = "/chat/completions";
  if (path.size() >= kEndpoint.size() && path.ends_with(kEndpoint)) {
    path.resize(path.size() - kEndpoint.size());
    // A path of /v1//chat/completions is /v1/ at this point, hence the second strip.
    strip_trailing_slashes(path);
  }
  return url->origin() + path;
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += path;
  return out;
}

std::string OwnServerConfigError::message() const {
  // Must come first: with EmptyModel, base_url keeps its default Empty and would select the
  // sentence about the address.
  if (kind == Kind::EmptyModel) return "enter the model name";
  switch (base_url) {
    case BaseUrlError::Empty:
      return "enter the server address";
    case BaseUrlError::NotHttp:
      return "the address must start with http:// or https://";
    case BaseUrlError::HasCredentials:
      return "put the API key in the key field, not in the address";
    case BaseUrlError::HasQuery:
      return "the address must not contain a query (?…)";
    case BaseUrlError::HasFragment:
      return "the address must not contain a fragment (#…)";
    case BaseUrlError::NoHost:
      return "the address has no host";
    case BaseUrlError::NotAUrl:
      return "the address is not a valid URL";
  }
  return "the address is not a valid URL";
}

std::expected<config::OwnServerConfig, OwnServerConfigError> own_server_provider_config(
    std::string_view base_url, std::string_view model, std::optional<std::uint32_t> context_tokens) {
  auto url = normalize_base_url(base_url);
  if (!url) return std::unexpected(OwnServerConfigError{OwnServerConfigError::Kind::BaseUrl, url.error()});
  const std::string_view trimmed_model = velto_base::text::trim(model);
  if (trimmed_model.empty()) return std::unexpected(OwnServerConfigError{OwnServerConfigError::Kind::EmptyModel});
  std::optional<std::uint32_t> tokens;
  // Zero counts as no value given, and 200000 is cut to 131072.
  if (context_tokens && *context_tokens != 0) tokens = std::min(*context_tokens, kMaxContextTokens);
  return config::OwnServerConfig{std::move(*url), std::string(trimmed_model), tokens};
}

ProviderConfig own_server_provider(std::string base_url, std::string model, const OwnServerKey& key,
                                   std::uint64_t timeout_ms, std::optional<std::uint32_t> max_tokens,
                                   bool plain_http_accepted) {
  ProviderConfig c;
  c.name = "own_server";
  c.model = std::move(model);
  c.base_url = std::move(base_url);
  if (const auto* secret = std::get_if<own_server_key::Secret>(&key)) {
    c.key_source = key_source::Secret{EphemeralSecret(secret->key)};
  } else if (std::holds_alternative<own_server_key::Unreadable>(key)) {
    // An unreadable key stays distinct from having no key.
    c.key_source = key_source::Unreadable{SecretSlot::OwnServer};
  } else {
    c.key_source = key_source::None{};
  }
  c.max_tokens = max_tokens;
  c.timeout_ms = timeout_ms;
  c.self_hosted = true;
  c.openai_compatible = true;
  c.plain_http_key_accepted = plain_http_accepted;
  return c;
}

bool is_loopback_url(std::string_view text) {
  auto url = url::parse(text);
  if (!url || !url->host) return false;
  const auto& host = *url->host;
  switch (host.kind) {
    case url::Host::Kind::Domain:
      return host.domain == "localhost";
    case url::Host::Kind::Ipv4:
      return (host.ipv4 >> 24) == 127;
    case url::Host::Kind::Ipv6: {
      const auto& p = host.ipv6;
      const bool leading_zero = std::all_of(p.begin(), p.begin() + 5, [](std::uint16_t v) { return v == 0; });
      if (leading_zero && p[5] == 0 && p[6] == 0 && p[7] == 1) return true;
      return leading_zero && p[5] == 0xffff && (p[6] >> 8) == 127;
    }
    case url::Host::Kind::Opaque:
      return host.domain == "localhost";
    case url::Host::Kind::Empty:
      return false;
  }
  return false;
}

bool is_plain_http_to_remote(std::string_view base_url) {
  return base_url.starts_with("http://") && !is_loopback_url(base_url);
}

}  // namespace velto_core::llm
