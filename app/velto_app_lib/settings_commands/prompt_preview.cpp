/*
 * Renders prompts for display and hands them out as JSON through two registry commands. The
 * cleanup preview copies the settings it needs under the lock, picks a prompt version, takes the
 * newest dictation or the sample, normalises it and renders the result. The meeting preview
 * renders fixed lines and depends on neither settings nor history. Both end in the same writer,
 * which adds two more keys for the cleanup preview only.
 */
#include "velto_app_lib/settings_commands/prompt_preview.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/dictation/run_plan.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/normalize_options.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/llm/cleanup_prompt.hpp"
#include "velto_core/llm/meeting_prompts.hpp"
#include "velto_core/normalize/stage.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace cfg = velto_core::config;
namespace llm = velto_core::llm;

// An empty sample leaves out both transcriptIsSample and editable; a given one, true or false,
// writes both. If the writer fails the text is "null", which is still valid JSON for the command
// to return.
std::string write_preview_object(std::string_view version, std::string_view system, std::string_view user,
                                 const std::optional<bool>& sample) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("promptVersion");
  w.string(version);
  w.key("system");
  w.string(system);
  w.key("user");
  w.string(user);
  if (sample) {
    w.key("transcriptIsSample");
    w.boolean(*sample);
    w.key("editable");
    w.boolean(false);
  }
  w.end_object();
  return std::move(w).finish().value_or("null");
}

}  // namespace

std::optional<std::string> latest_dictation_for_preview(velto_core::history::TraceStore* history, bool wiping) {
  // The wipe is tested before the history is touched, so the store is not read while it is being
  // emptied.
  if (wiping || history == nullptr) return std::nullopt;
  auto newest = history->recent(1);
  if (!newest) {
    velto_base::logging::warn("velto_app::settings", "prompt preview: could not read history",
                              {{"err", newest.error().message}});
    return std::nullopt;
  }
  // Only the newest entry is looked at. If its text is missing or empty the caller falls back to
  // the sample, even when an older entry has text.
  if (newest->empty() || !newest->front().raw_text || newest->front().raw_text->empty()) return std::nullopt;
  return newest->front().raw_text;
}

PromptPreview prompt_preview(settings::AppState& state, const settings::LocalProfileCell* profile,
                             velto_core::history::TraceStore* history, bool wiping) {
  bool markdown = false;
  cfg::CleanupMode mode = cfg::CleanupMode::Off;
  dictation::CleanupSettingsSnapshot snapshot;
  // Taken before the settings lock, so the two are not nested here.
  const auto in_force = settings::profile_in_force(profile);
  {
    // Held just long enough to copy three values that belong to the same state of the settings.
    // Reading the history and rendering come after its release, so they do not hold up other users
    // of the settings.
    velto_base::sync::LockGuard lock(state.settings_lock);
    markdown = state.config.markdown_enabled;
    mode = state.config.cleanup_mode;
    snapshot = dictation::cleanup_settings_snapshot(state.config, in_force);
  }
  // Markdown is tested first and wins over the mode. For example, cloud with markdown uses the
  // markdown prompt, local without it uses the profile's local prompt, and off or cloud without it
  // keep this default.
  llm::PromptVersion version = llm::PromptVersion::CleanupV3;
  if (markdown) {
    version = llm::prompt_version_from_code(snapshot.local_markdown_prompt);
  } else if (mode == cfg::CleanupMode::Local) {
    version = llm::prompt_version_from_code(snapshot.local_prompt);
  }

  PromptPreview out;
  auto own = latest_dictation_for_preview(history, wiping);
  out.transcript_is_sample = !own;
  const std::string transcript = own ? std::move(*own) : std::string(kSampleDictation);
  // The sample goes through the same normalising step as a real dictation, so the user's
  // vocabulary shows in the preview either way.
  const auto normalized = velto_core::normalize::stage::run_normalize_stage(transcript, settings::normalize_options_from_settings(state));
  const auto rendered = llm::render_cleanup_prompt(version, normalized.text,
                                                   llm::CleanupPromptInputs{snapshot.vocabulary, snapshot.custom_prompt});
  out.prompt_version = std::string(rendered.version_id);
  out.system = rendered.system;
  out.user = rendered.user;
  return out;
}

std::string write_prompt_preview(const PromptPreview& p) {
  return write_preview_object(p.prompt_version, p.system, p.user, p.transcript_is_sample);
}

std::string meeting_prompt_preview() {
  namespace mp = llm::meeting_prompts;
  // Nothing in this input comes from the user, so the preview can be shown before any meeting has
  // been recorded.
  mp::MeetingPromptInput input;
  input.transcript_lines = {"Me: Right, shall we start with the release?",
                            "Speaker 1: The build went up last night, so the notes are the only thing left.",
                            "Me: Then I'll write the release note tomorrow morning."};
  const auto prompt = mp::render_meeting_prompt(mp::MeetingPromptKind::SummaryV4, input);
  return write_preview_object(prompt.prompt_version, prompt.system, prompt.user, std::nullopt);
}

void add_prompt_preview_commands(commands::Registry& registry) {
  registry.add<commands::RawJson>("get_prompt_preview", [](shell::App& app) -> std::expected<commands::RawJson, std::string> {
    // Without a settings state the command returns this error and goes no further.
    auto state = commands::need_state(app.states().settings, "state", "get_prompt_preview");
    if (!state) return std::unexpected(state.error());
    const auto& services = *app.states().services;
    auto preview = prompt_preview(state->get(), app.states().local_profile.get(), services.trace_store.get(),
                                  services.wiping());
    // The text is JSON already; RawJson marks it as such for the registry.
    return commands::RawJson{write_prompt_preview(preview)};
  });
  registry.add<commands::RawJson>("get_meeting_prompt_preview", [](shell::App&) -> std::expected<commands::RawJson, std::string> {
    return commands::RawJson{meeting_prompt_preview()};
  });
}

}  // namespace velto_app_lib::settings_commands
