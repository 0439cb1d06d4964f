/*
 * Turns one text into a CleanupOutcome. Both backends walk a chain of early returns, and every
 * return is built by with_attempts, which moves the input's text and trace id into the outcome, so
 * a model's text has to replace the input's either just before or just after that call. On the
 * cloud side cleanup_provider_attempt reduces a gateway answer to a record plus optional text, and
 * the presence of that text decides whether the fallback runs. On the local side the readiness
 * variant is settled before the runtime is called, and failures meet in local_cleanup_unavailable.
 */
#include "velto_core/cleanup/cleanup.hpp"

#include <algorithm>

#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"

namespace velto_core::cleanup {

namespace {
constexpr std::string_view kTarget = "velto_core::cleanup";

// A missing id is logged as "-", so the trace_id field is present in the event either way.
std::string trace_field(const std::optional<std::string>& id) { return id.value_or("-"); }

// Consumes the input: after this call its text and trace id are gone. Placement starts empty, and
// the local paths fill it in afterwards.
CleanupOutcome with_attempts(CleanupInput input, std::vector<CleanupAttempt> attempts, std::optional<std::string> reason) {
  return {.text = std::move(input.text),
          .attempts = std::move(attempts),
          .reason = std::move(reason),
          .placement = std::nullopt,
          .trace_id = std::move(input.trace_id)};
}
}  // namespace

// Built from the kind, the timeout or the status, never from e.text, so the provider's own wording
// stays out of the label. Status 503 gives "provider_http 503".
std::string llm_error_class(const LlmError& e) {
  switch (e.kind) {
    case LlmError::Kind::Timeout: return "timeout after " + std::to_string(e.timeout_ms) + "ms";
    case LlmError::Kind::Transport: return "transport";
    case LlmError::Kind::ProviderHttp: return "provider_http " + std::to_string(e.status);
    case LlmError::Kind::Parse: return "parse";
    case LlmError::Kind::Truncated: return "truncated";
    case LlmError::Kind::MissingApiKey: return "missing_api_key";
    case LlmError::Kind::Config: return "config";
    case LlmError::Kind::NotImplemented: return "not_implemented";
  }
  // Reached only if kind holds a value outside the enumerators; the switch has no default case.
  return "transport";
}

std::chrono::milliseconds cleanup_budget_for_words(std::uint32_t words) {
  // The comparison guards the unsigned subtraction, which would wrap below 150 words. 10ull makes
  // the product 64-bit, so 4,000,000,000 words give 39,999,998,500 and then the cap, with no
  // overflow. For 250 words the extra is 1000 and the budget 5000 ms.
  const std::uint64_t extra = words > 150 ? 10ull * (words - 150) : 0;
  return std::chrono::milliseconds(std::min<std::uint64_t>(4000 + extra, 8000));
}

// The empty attempts list says that no model was asked. A null reason marks an ordinary
// pass-through, such as blank text.
CleanupOutcome preserved_cleanup_outcome(CleanupInput input, std::optional<std::string> reason) {
  return with_attempts(std::move(input), {}, std::move(reason));
}

// already_counted silences only the warning; the outcome is the same either way. kind_name is a
// view and is copied into both the reason and the attempt record.
CleanupOutcome local_cleanup_unavailable(CleanupInput input, std::string model_id, std::string_view kind_name,
                                         bool already_counted, std::optional<trace::ModelPlacement> placement) {
  if (!already_counted) {
    velto_base::logging::warn(kTarget, "local cleanup unavailable; preserving cleanup input and counting a bug",
                              {{"local_cleanup_failed", true},
                               {"reason", kind_name},
                               {"llm_provider", "local"},
                               {"llm_model", model_id},
                               {"trace_id", trace_field(input.trace_id)}});
  }
  std::string reason = "local cleanup failed (" + std::string(kind_name) +
                       "); preserved cleanup input without an LLM pass -- no cloud fallback is attempted in Local mode";
  CleanupOutcome out = with_attempts(
      std::move(input), {CleanupAttempt{"local", std::move(model_id), AttemptFailed{std::string(kind_name)}}},
      std::move(reason));
  out.placement = std::move(placement);
  return out;
}

// The text is owned by the coroutine frame, but gateway and provider are references and must
// outlive the task. CloudCleanup passes its own members, so the backend has to live until the task
// ends.
Task<ProviderAttemptResult> cleanup_provider_attempt(CleanupGateway& gateway, std::string text,
                                                     const ProviderConfig& provider, std::chrono::milliseconds budget) {
  const bool own = provider.name == "own_server";
  auto call = gateway.cleanup(std::move(text), provider, budget);
  auto answer = co_await std::move(call);
  if (answer) {
    CleanupResponse& r = *answer;
    velto_base::logging::info(kTarget, "cleanup provider attempt succeeded",
                              {{"provider", provider.name},
                               {"model", own ? std::string("custom") : r.model},
                               {"tokens_in", r.tokens_in},
                               {"tokens_out", r.tokens_out},
                               {"cost_usd", r.cost_usd},
                               {"latency_ms", r.latency_ms},
                               {"prompt_version", r.prompt_version}});
    // The record keeps the model that answered, even where the log says "custom". The text travels
    // beside it, and its presence tells the caller that the attempt succeeded.
    co_return ProviderAttemptResult{
        CleanupAttempt{provider.name, r.model,
                       AttemptSucceeded{r.tokens_in, r.tokens_out, r.cost_usd, r.latency_ms, r.prompt_version}},
        std::move(r.text)};
  }
  const LlmError& e = answer.error();
  velto_base::logging::warn(kTarget, "cleanup provider attempt failed",
                            {{"provider", provider.name},
                             {"model", own ? std::string("custom") : provider.model},
                             {"error", own ? llm_error_class(e) : e.text}});
  // There is no response to name a model, so the configured one is recorded, with the full error
  // text even for own_server.
  co_return ProviderAttemptResult{CleanupAttempt{provider.name, provider.model, AttemptFailed{e.text}}, std::nullopt};
}

Task<CleanupOutcome> CloudCleanup::clean(CleanupInput input) const {
  if (velto_base::text::is_blank(input.text) || !enabled_) co_return preserved_cleanup_outcome(std::move(input), std::nullopt);
  // A configured fallback does not stand in for a missing primary; no call is made.
  if (!primary_) {
    co_return preserved_cleanup_outcome(std::move(input),
                                        "cleanup enabled but no primary provider configured; preserved cleanup input");
  }
  std::vector<CleanupAttempt> attempts;
  // input.text is copied, not moved, because the fallback or the preserved outcome may still need
  // it.
  auto first_call = cleanup_provider_attempt(*gateway_, input.text, *primary_, budget_);
  auto first = co_await std::move(first_call);
  attempts.push_back(std::move(first.attempt));
  if (first.text) {
    // Must come before with_attempts, which moves input.text into the outcome.
    input.text = std::move(*first.text);
    co_return with_attempts(std::move(input), std::move(attempts), std::nullopt);
  }
  if (!fallback_) {
    co_return with_attempts(
        std::move(input), std::move(attempts),
        "cleanup skipped: primary provider failed and no fallback is configured; preserved cleanup input");
  }
  // The fallback gets the original text and the full budget again, so with 4000 ms the two
  // attempts may take about 8000 ms together.
  auto second_call = cleanup_provider_attempt(*gateway_, input.text, *fallback_, budget_);
  auto second = co_await std::move(second_call);
  attempts.push_back(std::move(second.attempt));
  if (second.text) {
    input.text = std::move(*second.text);
    co_return with_attempts(std::move(input), std::move(attempts), std::nullopt);
  }
  co_return with_attempts(std::move(input), std::move(attempts),
                          "cleanup skipped: primary and fallback providers both failed; preserved cleanup input");
}

Task<CleanupOutcome> LocalCleanup::clean(CleanupInput input) const {
  if (velto_base::text::is_blank(input.text)) co_return preserved_cleanup_outcome(std::move(input), std::nullopt);
  // A model still arriving is no failure: the event is logged at info level, the attempt is marked
  // skipped and no reason is given.
  if (const auto* arriving = std::get_if<LocalModelArriving>(&readiness_)) {
    velto_base::logging::info(kTarget, "local cleanup skipped; delivering the normalized text",
                              {{"reason", "model_arriving"},
                               {"llm_provider", "local"},
                               {"llm_model", arriving->model_id},
                               {"trace_id", trace_field(input.trace_id)}});
    co_return with_attempts(std::move(input), {CleanupAttempt{"local", arriving->model_id, AttemptSkipped{}}},
                            std::nullopt);
  }
  // The runtime was not called here, so there is no placement to report.
  if (const auto* un = std::get_if<LocalUnavailable>(&readiness_)) {
    co_return local_cleanup_unavailable(std::move(input), un->model_id,
                                        llm::local_runtime::failure_kind_name(un->kind), un->already_counted,
                                        std::nullopt);
  }
  // The other two alternatives have returned by now. A new alternative in the variant needs its
  // own branch above, or std::get throws std::bad_variant_access.
  const auto& ready = std::get<LocalReady>(readiness_);
  LocalCleanupRequest request{ready.model_id, ready.extra_text, ready.extra_number, ready.extra_code, input.trace_id};
  auto call = ready.runtime->cleanup_chat(input.text, std::move(request), budget_);
  auto answer = co_await std::move(call);
  if (!answer) {
    std::string model = ready.runtime->status_model_id();
    auto placement = ready.runtime->take_placement();
    // Passing true keeps this path from logging the warning; the failure kind still reaches the
    // reason and the attempt record.
    co_return local_cleanup_unavailable(std::move(input), std::move(model),
                                        llm::local_runtime::failure_kind_name(answer.error()), true,
                                        std::move(placement));
  }
  // A blank answer counts as a failure although the call succeeded, so the user's text is not
  // replaced by nothing. This path passes false and does log the warning.
  if (velto_base::text::is_blank(answer->text)) {
    std::string model = ready.runtime->status_model_id();
    auto placement = ready.runtime->take_placement();
    co_return local_cleanup_unavailable(std::move(input), std::move(model), "empty_output", false,
                                        std::move(placement));
  }
  CleanupResponse& r = *answer;
  auto placement = ready.runtime->take_placement();
  CleanupOutcome out = with_attempts(
      std::move(input),
      {CleanupAttempt{"local", r.model,
                      AttemptSucceeded{r.tokens_in, r.tokens_out, r.cost_usd, r.latency_ms, r.prompt_version}}},
      std::nullopt);
  // Overwrites the input text that with_attempts has just put there.
  out.text = std::move(r.text);
  out.placement = std::move(placement);
  co_return out;
}

}  // namespace velto_core::cleanup
