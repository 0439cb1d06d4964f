// The gateway's request and error for the cleanup, apart from the call's coroutine.
#include "velto_core/cleanup/llm_cleanup_gateway.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velto_core/llm/provider.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::cleanup {

namespace {

// The names `llm_cleanup_request` accepts besides "own_server". A provider left out here is
// reported as unknown, even if the llm layer supports it.
constexpr config::CloudProvider kHosted[] = {config::CloudProvider::OpenRouter, config::CloudProvider::OpenAi,
                                             config::CloudProvider::Anthropic};

// Ten kinds fold into eight: a refusal and an oversized result both become Parse.
LlmError::Kind kind_of(llm::LlmError::Kind kind) {
  using K = llm::LlmError::Kind;
  // There is no default case, so a compiler that checks enum switches can point out a new kind.
  switch (kind) {
    case K::Timeout: return LlmError::Kind::Timeout;
    case K::Transport: return LlmError::Kind::Transport;
    case K::Http: return LlmError::Kind::ProviderHttp;
    case K::Parse: return LlmError::Kind::Parse;
    case K::Truncated: return LlmError::Kind::Truncated;
    case K::MissingKey: return LlmError::Kind::MissingApiKey;
    case K::Config: return LlmError::Kind::Config;
    case K::NotImplemented: return LlmError::Kind::NotImplemented;
    // No cleaned text came back: as an answer that could not be read.
    case K::Refused: return LlmError::Kind::Parse;
    case K::TooLarge: return LlmError::Kind::Parse;
  }
  // Reached only by a value outside the enumerators handled above.
  return LlmError::Kind::Transport;
}

}  // namespace

// `text` gets the full message, while `body` gets the provider's raw reply and only for HTTP
// errors. A 503 with "overloaded" gives status 503, body "overloaded" and the composed message as
// text.
LlmError cleanup_error(const llm::LlmError& error) {
  LlmError out;
  out.kind = kind_of(error.kind);
  out.text = error.message();
  // Zero for every kind but Timeout, so a reader must check the kind first.
  out.timeout_ms = error.kind == llm::LlmError::Kind::Timeout ? error.timeout_ms : 0;
  if (error.kind == llm::LlmError::Kind::Http) {
    out.status = error.status;
    out.body = error.text;
  }
  return out;
}

// Picks the provider by name, then adds the prompt inputs shared by both branches. Configuration
// problems come back as errors before any request exists to send.
std::expected<llm::CleanupRequest, LlmError> llm_cleanup_request(const ProviderConfig& provider,
                                                                 const CleanupRoutes& routes,
                                                                 std::chrono::milliseconds budget) {
  // The budget is also the request's own timeout: 5000 ms gives 5000 in the provider's config.
  const std::uint64_t timeout_ms = watchdog::budget_ms(budget);
  llm::CleanupRequest request;
  if (provider.name == "own_server") {
    if (!routes.own_server) return std::unexpected(cleanup_error(llm::LlmError::config("no own server is configured")));
    // This branch sets no prices, so they keep their default value.
    request.provider = llm::own_server_provider(routes.own_server->base_url, provider.model, routes.own_server_key,
                                                timeout_ms, std::nullopt, routes.own_server_plain_http_accepted);
  } else {
    const auto* hosted = std::ranges::find_if(
        kHosted, [&](config::CloudProvider p) { return llm::hosted_provider(p).name == provider.name; });
    if (hosted == std::end(kHosted)) {
      return std::unexpected(
          cleanup_error(llm::LlmError::config(fmt::format("unknown cleanup provider `{}`", provider.name))));
    }
    request.provider = llm::hosted_provider_config(*hosted, provider.model, timeout_ms);
    request.prices = llm::model_price_per_mtok(*hosted, provider.model);
  }
  request.terms = provider.prompt_inputs.vocabulary;
  request.extra_instructions = provider.prompt_inputs.custom_instructions;
  // The enum's number is what travels on, so renumbering PromptVersion changes the prompt asked
  // for.
  request.prompt_version = static_cast<std::uint8_t>(provider.prompt_version);
  return request;
}

}  // namespace velto_core::cleanup
