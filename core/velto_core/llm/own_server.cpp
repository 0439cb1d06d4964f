#include "velto_core/llm/own_server.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

namespace velto_core::llm {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part of the URL, or none when it is not there.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

void strip_trailing_slashes(std::string& path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
}

}  // namespace

std::expected<std::string, BaseUrlError> normalize_base_url(std::string_view text) {
  const std::string trimmed(trim(text));
  if (trimmed.empty()) return std::unexpected(BaseUrlError::Empty);
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected(BaseUrlError::Unparseable);
  }
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::unexpected(BaseUrlError::Unparseable);
  std::transform(scheme->begin(), scheme->end(), scheme->begin(), [](unsigned char c) { return std::tolower(c); });
  if (*scheme != "http" && *scheme != "https") return std::unexpected(BaseUrlError::UnsupportedScheme);
  if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD)) {
    return std::unexpected(BaseUrlError::HasCredentials);
  }
  if (part(url.get(), CURLUPART_QUERY)) return std::unexpected(BaseUrlError::HasQuery);
  if (part(url.get(), CURLUPART_FRAGMENT)) return std::unexpected(BaseUrlError::HasFragment);
  std::transform(host->begin(), host->end(), host->begin(), [](unsigned char c) { return std::tolower(c); });
  std::string out = *scheme + "://" + *host;
  if (auto port = part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) out += ":" + *port;
  std::string path = part(url.get(), CURLUPART_PATH).value_or("");
  strip_trailing_slashes(path);
  constexpr std::string_view kEndpoint = "/chat/completions";
  if (path.ends_with(kEndpoint)) path.resize(path.size() - kEndpoint.size());
  strip_trailing_slashes(path);
  return out + path;
}

std::string OwnServerError::message() const {
  if (kind == Kind::EmptyModel) return "the model name is empty";
  switch (base_url) {
    case BaseUrlError::Empty:
      return "the server address is empty";
    case BaseUrlError::Unparseable:
      return "the server address is not a valid URL";
    case BaseUrlError::UnsupportedScheme:
      return "the server address must start with http:// or https://";
    case BaseUrlError::HasCredentials:
      return "the server address must not contain a user name or password";
    case BaseUrlError::HasQuery:
      return "the server address must not contain a query";
    case BaseUrlError::HasFragment:
      return "the server address must not contain a fragment";
  }
  return "the server address is not valid";
}

std::expected<OwnServerProviderConfig, OwnServerError> own_server_provider_config(
    std::string_view base_url, std::string_view model, std::optional<std::uint32_t> context_tokens) {
  auto url = normalize_base_url(base_url);
  if (!url) return std::unexpected(OwnServerError{OwnServerError::Kind::BaseUrl, url.error()});
  const std::string_view trimmed_model = trim(model);
  if (trimmed_model.empty()) return std::unexpected(OwnServerError{OwnServerError::Kind::EmptyModel});
  std::optional<std::uint32_t> tokens;
  if (context_tokens && *context_tokens != 0) tokens = std::min(*context_tokens, kMaxContextTokens);
  return OwnServerProviderConfig{std::move(*url), std::string(trimmed_model), tokens};
}

}  // namespace velto_core::llm
