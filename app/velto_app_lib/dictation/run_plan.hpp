#pragma once
// The plan of one dictation run: its budgets, its cleanup route and the cleanup providers the
// settings choose.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::llm {
class LlmGateway;
}
namespace velto_core::trace {
struct DictationTrace;
}

namespace velto_app_lib::settings {
struct ProfileInForce;
}

namespace velto_app_lib::dictation {

// The budgets of one run, in milliseconds.
std::uint64_t audio_ms_of(std::uint64_t samples, std::uint32_t rate);
std::chrono::milliseconds asr_budget_for(std::uint64_t audio_ms);
std::chrono::milliseconds finish_budget_for(std::chrono::milliseconds cleanup_budget);

// The cleanup route of a dictation and the cloud plan.
velto_core::config::CleanupMode cleanup_route(bool markdown_requested, bool markdown_enabled,
                                              velto_core::config::CleanupMode mode);

struct CleanupSettingsSnapshot {
  std::vector<std::string> vocabulary;
  std::string primary_model;
  std::optional<std::string> custom_prompt;
  std::optional<std::string> fallback_model;
  // The local cleanup model in force and its prompt versions for plain and clean-to-Markdown
  // dictations.
  std::string local_model_id;
  std::uint8_t local_prompt = static_cast<std::uint8_t>(velto_core::cleanup::PromptVersion::CleanupV3);
  std::uint8_t local_markdown_prompt = static_cast<std::uint8_t>(velto_core::cleanup::PromptVersion::MarkdownV1);
  velto_core::config::CloudProvider primary_provider = velto_core::config::CloudProvider::OpenAi;
  std::optional<velto_core::config::CloudProvider> fallback_provider;
  std::optional<velto_core::config::OwnServerConfig> own_server;
};
// Under the settings lock; `profile` is the local profile in force.
CleanupSettingsSnapshot cleanup_settings_snapshot(const velto_core::config::AppConfig& config,
                                                  const settings::ProfileInForce& profile);

struct CloudCleanupPlan {
  velto_core::cleanup::ProviderConfig primary;
  std::optional<velto_core::cleanup::ProviderConfig> fallback;
  bool cloud = false;
};
// A clean-to-Markdown dictation asks the providers for the Markdown prompt.
CloudCleanupPlan cloud_cleanup_plan(const CleanupSettingsSnapshot& snapshot, bool cloud, bool markdown = false);
// The prompt version a hosted provider or the own server renders for the dictation's style.
velto_core::cleanup::PromptVersion provider_prompt_version(bool markdown);

// The cleanup gateway of the run over the language-model gateway: the blocking call runs on
// the blocking pool and its HTTP request is aborted when the budget or the caller gives up.
std::shared_ptr<velto_core::cleanup::CleanupGateway> gateway_cleanup(
    velto_core::watchdog::WatchContext watch, std::shared_ptr<velto_core::llm::LlmGateway> gateway,
    std::optional<velto_core::config::OwnServerConfig> own_server);

// The history failure report: one ERROR line with the error's paths redacted.
void report_history_not_saved(std::string_view trace_id, const velto_core::trace::DictationTrace& trace,
                              std::string_view error);

}  // namespace velto_app_lib::dictation
