/*
 * Turns a cleanup or free-form request into one HTTP POST and the provider's answer into text with
 * token counts, latency and cost. Both cleanup and complete end in chat, which checks the
 * configuration and the key before anything is sent, takes a client from a small mutex-guarded
 * cache, and sorts the answer into a response or an LlmError. A client fixes the URL, protocol,
 * model and key; the deadline, stop token and request content are passed to send on each call.
 */
#include "velto_core/llm/gateway.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "velto_base/http/client.hpp"
#include "velto_core/llm/chat_answer.hpp"
#include "velto_core/llm/cleanup_prompt.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/llm/request_body.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm {

// Not in the anonymous namespace: ChatClient holds one.
enum class Protocol : std::uint8_t { OpenAi, Anthropic };

namespace {

constexpr std::string_view kTarget = "velto_core::llm::gateway";
// Answers far beyond any cleanup or notes text are refused rather than held in memory.
constexpr std::uint64_t kMaxAnswerBytes = 8 * 1024 * 1024;

bool blank(std::string_view s) { return velto_base::text::trim(s).empty(); }

// A Retry-After of whole seconds; a date, or nothing usable, says nothing.
std::optional<std::uint64_t> retry_after_ms(std::string_view value) {
  const auto v = velto_base::text::trim(value);
  // At most nine digits, so stoull cannot throw and the product fits in 64 bits: "999999999" gives
  // 999999999000 ms, while "-1" or "1.5" gives nothing.
  if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoull(std::string(v)) * 1000;
}

// The openai_compatible flag wins over the model name. Otherwise only a lower-case "claude" at the
// very start selects Anthropic, so "anthropic/claude-x" uses OpenAi. Both chat and the ChatClient
// constructor decide through this function, so the check for keyless providers and the request
// that is sent agree on the protocol.
Protocol choose_protocol(const ProviderConfig& p) {
  if (p.openai_compatible) return Protocol::OpenAi;
  return p.model.starts_with("claude") ? Protocol::Anthropic : Protocol::OpenAi;
}

// The cleanup prompt of the request's version byte; an unknown byte is the newest cleanup prompt.
LlmRequest cleanup_llm_request(std::string_view text, const CleanupRequest& request) {
  auto prompt = render_cleanup_prompt(prompt_version_from_code(request.prompt_version), text,
                                      CleanupPromptInputs{request.terms, request.extra_instructions});
  // The null schema asks for free text. The version id becomes prompt_id, a view that is copied on
  // into the response, so its text must outlive both.
  return LlmRequest{std::move(prompt.system), std::move(prompt.user), nullptr, prompt.version_id};
}

}  // namespace

// One configured chat-completions client: a fixed endpoint, protocol, model and key, with its
// own pool of connections.
class ChatClient {
 public:
  ChatClient(const ProviderConfig& provider, std::optional<std::string> key)
      : protocol_(choose_protocol(provider)),
        model_(provider.model),
        key_(std::move(key)),
        session_(std::make_shared<velto_base::http::Session>()) {
    const std::string base = provider.base_url.ends_with("/") ? provider.base_url : provider.base_url + "/";
    const std::string_view operation = protocol_ == Protocol::Anthropic ? "messages" : "chat/completions";
    // Without a key the request goes to an explicit URL made from the configured base.
    url_ = key_ ? base + std::string(operation) : join_url(provider.base_url, operation);
  }

  const std::string& url() const { return url_; }

  // Blocks until the answer, the deadline or a stop. What belongs to one call lives in the local
  // request; calls through the same client share its session.
  [[nodiscard]] std::expected<ChatAnswer, LlmError> send(const LlmRequest& request, const ProviderConfig& provider,
                                                     std::chrono::steady_clock::time_point deadline, std::stop_token stop) const {
    velto_base::http::Request r;
    r.method = "POST";
    r.url = url_;
    // A redirect would take the prompt to an address that the checks in chat never saw.
    r.follow_redirects = false;
    r.deadline = deadline;
    r.stall_timeout = std::chrono::seconds(0);
    r.max_body_bytes = kMaxAnswerBytes;
    r.session = session_;
    // A default-constructed token can never be stopped, so no callback is installed for it.
    if (stop.stop_possible()) r.abort = [stop] { return stop.stop_requested(); };
    r.headers.emplace_back("Content-Type", "application/json");
    r.headers.emplace_back("Accept", "application/json");
    // Without a key no authentication header is sent. The version header can sit inside this
    // branch because chat refuses a keyless Anthropic provider.
    if (key_) {
      if (protocol_ == Protocol::Anthropic) {
        r.headers.emplace_back("x-api-key", *key_);
        r.headers.emplace_back("anthropic-version", "2023-06-01");
      } else {
        r.headers.emplace_back("Authorization", "Bearer " + *key_);
      }
    }
    r.body = chat_request_body(protocol_ == Protocol::Anthropic, model_, request, provider);
    auto response = velto_base::http::send(r);
    if (!response) {
      switch (response.error().kind) {
        case velto_base::http::ErrorKind::Timeout:
          // Reports the configured limit, not the time that actually passed.
          return std::unexpected(LlmError::timeout(provider.timeout_ms));
        case velto_base::http::ErrorKind::Aborted:
          return std::unexpected(LlmError::transport("the call was cancelled"));
        case velto_base::http::ErrorKind::TooLarge:
          // An error status with a large body is that error, not a failed transfer.
          if (const auto& e = response.error(); e.status != 0 && (e.status < 200 || e.status > 299)) {
            return read_chat_answer(protocol_ == Protocol::Anthropic, e.status, "", e.body);
          }
          // Left for a 2xx status or a status of 0: a 200 with an oversized body is refused as too
          // large.
          return std::unexpected(LlmError::too_large(response.error().message));
        case velto_base::http::ErrorKind::Transport:
          return std::unexpected(LlmError::transport(response.error().message));
      }
    }
    auto answer = read_chat_answer(protocol_ == Protocol::Anthropic, response->status,
                                   response->header("content-type").value_or(""), response->body);
    // read_chat_answer is given only the content type from the headers, so the retry hint is added
    // here. Nothing here waits or retries; the value is for the caller.
    if (!answer && answer.error().kind == LlmError::Kind::Http) {
      answer.error().retry_after_ms = retry_after_ms(response->header("retry-after").value_or(""));
    }
    return answer;
  }

 private:
  Protocol protocol_;
  std::string model_;
  std::optional<std::string> key_;
  std::string url_;
  std::shared_ptr<velto_base::http::Session> session_;
};

LlmResult ChatGateway::cleanup(std::string_view text, const CleanupRequest& request, std::stop_token stop) {
  return chat(cleanup_llm_request(text, request), request.provider, request.prices, std::move(stop));
}

LlmResult ChatGateway::coherence_pass() { return std::unexpected(LlmError::not_implemented(kCoherencePassText)); }

LlmResult ChatGateway::complete(const LlmRequest& request, const ProviderConfig& provider, const ModelPrices& prices,
                                std::stop_token stop) {
  return chat(request, provider, prices, std::move(stop));
}

// An entry matches only if both the configuration and the key are equal, so a changed key gets a
// new client. The lock is held while building, which keeps two threads from creating the same
// client twice.
std::expected<std::shared_ptr<ChatClient>, LlmError> ChatGateway::provider_client(
    const ProviderConfig& provider, const std::optional<std::string>& key) {
  velto_base::sync::LockGuard lock(cache_mutex_);
  for (const auto& entry : cache_) {
    if (entry.provider == provider && entry.key == key) return entry.client;
  }
  std::shared_ptr<ChatClient> client;
  try {
    client = std::make_shared<ChatClient>(provider, key);
  } catch (const std::exception& e) {
    return std::unexpected(LlmError::config(fmt::format("could not build the HTTP client: {}", e.what())));
  }
  // Eviction goes by age of insertion, not by use: a hit does not move its entry, so the ninth
  // client pushes out the first even if that was just used. A call in progress holds its own
  // shared_ptr, so its client outlives the eviction.
  if (cache_.size() >= kClientCacheSize) cache_.pop_front();
  cache_.push_back({provider, key, client});
  return client;
}

LlmResult ChatGateway::chat(const LlmRequest& request, const ProviderConfig& provider, const ModelPrices& prices,
                            std::stop_token stop) {
  if (blank(provider.base_url)) return std::unexpected(LlmError::config("provider.base_url must not be empty"));
  if (blank(provider.model)) return std::unexpected(LlmError::config("provider.model must not be empty"));
  const Protocol protocol = choose_protocol(provider);
  if (request.schema && !strict_ready(*request.schema)) {
    return std::unexpected(LlmError::config(
        "the structured-output schema would be changed by the chat client before sending; object schemas must "
        "explicitly set additionalProperties: false"));
  }
  // Resolved on every call, before the cache lookup. The outer failure is an error; a success
  // holding no value means the provider works without a key.
  auto key = resolve_provider_key(provider.key_source, store_.get());
  if (!key) return std::unexpected(key.error());
  if (!*key && protocol == Protocol::Anthropic) {
    return std::unexpected(LlmError::config("a provider without a key must use the OpenAI chat-completions protocol"));
  }
  // A line break in a key would end its header and start another one of the key's choosing.
  if (*key && std::any_of((*key)->begin(), (*key)->end(),
                          [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
    // Tab is let through. Bytes from 0x80 up pass as well, since taking them as unsigned char
    // keeps them from turning negative and falling below 0x20.
    return std::unexpected(LlmError::config("the API key contains control characters, so it was not sent"));
  }
  // Concerns only calls that carry a key; a keyless one over plain http goes on.
  if (*key && is_plain_http_to_remote(provider.base_url) && !provider.plain_http_key_accepted) {
    return std::unexpected(LlmError::config(std::string(kPlainHttpKeyRefusal)));
  }
  auto client = provider_client(provider, *key);
  if (!client) return std::unexpected(client.error());

  // Taken after the key lookup and client creation, so neither counts towards the timeout or the
  // latency.
  const auto start = std::chrono::steady_clock::now();
  // The cap is 9223372036 ms, about 106 days. Without it a huge timeout_ms could overflow when
  // added to the clock's time.
  const auto limit = std::chrono::milliseconds(
      std::min<std::uint64_t>(provider.timeout_ms, static_cast<std::uint64_t>(INT64_MAX / 1'000'000'000)));
  auto answer = (*client)->send(request, provider, start + limit, std::move(stop));
  if (!answer) return std::unexpected(answer.error());
  // Refusal and cut-off come before the text check, because such an answer may have no text and
  // would then be reported as a parse failure. Partial text from a cut-off answer is dropped.
  if (answer->refusal) return std::unexpected(LlmError::refused(std::move(*answer->refusal)));
  if (answer->cut_at_limit) return std::unexpected(LlmError::truncated(answer->tokens_out));
  if (!answer->text) return std::unexpected(LlmError::parse("provider response had no text content"));

  LlmResponse out;
  out.latency_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  out.text = std::move(*answer->text);
  out.provider = provider.name;
  // An answer that names no model counts as served by the requested one, which also avoids the
  // warning below.
  out.model = answer->model.empty() ? provider.model : answer->model;
  out.prompt_id = request.prompt_id;
  out.tokens_in = answer->tokens_in;
  out.tokens_out = answer->tokens_out;
  // Uses the prices the caller passed in, even when another model served the call.
  out.cost_usd = cost_usd(prices, out.tokens_in, out.tokens_out);
  if (out.model != provider.model) {
    // For the user's own server both model names are logged as "custom"; the response still
    // carries the real one.
    const bool own = provider.name == "own_server";
    velto_base::logging::warn(kTarget, "provider served a different model than requested; stamping the served identity",
                  {{"requested_model", own ? std::string("custom") : provider.model},
                   {"served_model", own ? std::string("custom") : out.model},
                   {"provider", provider.name}});
  }
  return out;
}

}  // namespace velto_core::llm
