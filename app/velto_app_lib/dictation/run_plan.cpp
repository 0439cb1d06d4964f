/*
 * Works out what a dictation run may spend and whom it asks for cleanup. The settings are copied
 * into a snapshot first, and the cloud plan is built from that copy, so planning needs neither the
 * live settings nor their lock. The functions share no state; the Markdown choice has to be passed
 * alike to the route and to the plan for the two to agree.
 */
#include "velto_app_lib/dictation/run_plan.hpp"

#include <algorithm>

#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/cleanup/llm_cleanup_gateway.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/trace/redact_paths.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace cl = velto_core::cleanup;
namespace cfg = velto_core::config;
namespace tr = velto_core::trace;

std::string_view provider_word(cfg::CloudProvider p) {
  switch (p) {
    case cfg::CloudProvider::OpenRouter: return "openrouter";
    case cfg::CloudProvider::OpenAi: return "openai";
    case cfg::CloudProvider::Anthropic: return "anthropic";
  }
  // Reached only by a value outside the named providers.
  return "openai";
}

// An empty string is blank too, since `all_of` holds for no characters. The word count also
// catches text that is not plain whitespace but holds no word.
bool is_blank(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }) ||
         velto_base::text::count_unicode_words(s) == 0;
}

}  // namespace

std::uint64_t audio_ms_of(std::uint64_t samples, std::uint32_t rate) { return pr::audio_duration_ms_of(samples, rate); }

std::chrono::milliseconds asr_budget_for(std::uint64_t audio_ms) { return pr::recognition_budget_for(audio_ms); }

// Twice the cleanup budget plus a fixed two seconds: 5000 ms gives 12000 ms, and a zero budget
// still leaves 2000 ms.
std::chrono::milliseconds finish_budget_for(std::chrono::milliseconds cleanup_budget) {
  return 2 * cleanup_budget + std::chrono::milliseconds(2000);
}

// Markdown overrides the mode only when it is both requested and enabled; a cloud mode then
// becomes Local. Requested but switched off, it leaves the mode as it was.
cfg::CleanupMode cleanup_route(bool markdown_requested, bool markdown_enabled, cfg::CleanupMode mode) {
  if (markdown_requested && markdown_enabled) return cfg::CleanupMode::Local;
  return mode;
}

// The values are copied, so the snapshot stays usable after the lock is released and the settings
// change.
CleanupSettingsSnapshot cleanup_settings_snapshot(const cfg::AppConfig& c, const settings::ProfileInForce& profile) {
  CleanupSettingsSnapshot s;
  s.vocabulary = c.cleanup_vocabulary;
  s.primary_model = c.cleanup_primary_model;
  s.custom_prompt = c.cleanup_custom_prompt;
  s.fallback_model = c.cleanup_fallback_model;
  s.primary_provider = c.cleanup_primary_provider;
  s.fallback_provider = c.cleanup_fallback_provider;
  s.own_server = c.own_server;
  // The model id and both prompt versions come from the same choice and must stay together,
  // because a prompt version belongs to its model. The profile's table must not be null.
  const auto& local = velto_core::llm::local_cleanup_choice(*profile.table, profile.default_size, c.local_cleanup_size);
  s.local_model_id = local.model.model_id;
  s.local_prompt = local.prompt_version;
  s.local_markdown_prompt = local.markdown_prompt_version;
  return s;
}

// Fixed for the providers, whereas the local model brings its own versions in the snapshot.
cl::PromptVersion provider_prompt_version(bool markdown) {
  return markdown ? cl::PromptVersion::MarkdownV1 : cl::PromptVersion::CleanupV4;
}

CloudCleanupPlan cloud_cleanup_plan(const CleanupSettingsSnapshot& snap, bool cloud, bool markdown) {
  CloudCleanupPlan plan;
  const cl::CleanupPromptInputs prompt{snap.vocabulary, snap.custom_prompt};
  const auto version = provider_prompt_version(markdown);
  plan.primary = cl::ProviderConfig{std::string(provider_word(snap.primary_provider)), snap.primary_model, prompt, version};
  // A fallback needs a provider and a model with a real name. With a provider set and a model of "
  // ", the plan has no fallback.
  if (snap.fallback_provider && snap.fallback_model && !is_blank(*snap.fallback_model)) {
    plan.fallback = cl::ProviderConfig{std::string(provider_word(*snap.fallback_provider)), *snap.fallback_model, prompt,
                                       version};
  }
  // Only carried along: the provider configurations are filled in even when it is false, so a
  // filled `primary` does not mean that the cloud is to be used.
  plan.cloud = cloud;
  return plan;
}

// Logs and does nothing else, as the text has already been delivered. The error passes through the
// redaction because a storage error can name folders of the user.
void report_history_not_saved(std::string_view trace_id, const tr::DictationTrace& trace, std::string_view error) {
  velto_base::logging::error(kTarget,
                             "the dictation was delivered but its local-history record could not be persisted; delivery "
                             "is unaffected -- a gap worth a bug report, not a failed dictation",
                             {{"trace_id", trace_id},
                              {"stage", "history"},
                              {"error", velto_core::trace::redact_paths(error)},
                              {"asr", trace.engine.asr},
                              {"asr_model", trace.engine.asr_model},
                              {"os", tr::kOsName}});
}

// An absent own server is passed on as absent, leaving the routes without one.
std::shared_ptr<cl::CleanupGateway> gateway_cleanup(velto_core::watchdog::WatchContext watch,
                                                    std::shared_ptr<velto_core::llm::LlmGateway> gateway,
                                                    std::optional<cfg::OwnServerConfig> own_server) {
  return std::make_shared<cl::LlmCleanupGateway>(watch, std::move(gateway), cl::CleanupRoutes{std::move(own_server)});
}

}  // namespace velto_app_lib::dictation
