#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/shortcut_commands.hpp"

#include <fmt/format.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/dictation_platform.hpp"
#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/dictation/hold_hook.hpp"
#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/dictation/rebind.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/hotkey/hold_session.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace hk = velto_app_lib::dictation;
namespace kcfg = velto_core::config;
namespace kjson = velto_base::json;
namespace klog = velto_base::logging;
using KeyOutcome = std::expected<SettingsView, std::string>;

constexpr std::string_view kKeysTarget = "velto_app::settings";
constexpr std::string_view kKeysPlace = "Dictation › Settings";
constexpr std::string_view kNoHotkeys =
    "push-to-talk is not available this session (hotkey initialisation failed at startup)";

struct Keys {
  std::shared_ptr<settings::AppState> settings;
  std::shared_ptr<hk::HotkeyState> hotkeys;
};

// The write pre-check, then the dictation side's keys.
std::expected<Keys, std::string> keys_for(shell::App& app, std::string_view command) {
  auto st = commands::need_state(app.states().settings, "state", command);
  if (!st) return std::unexpected(st.error());
  if (auto guard = settings::settings_write_guard(*st); !guard) return std::unexpected(guard.error());
  auto state = app.states().hotkeys.get();
  if (!state) return std::unexpected(std::string(kNoHotkeys));
  return Keys{app.states().settings, std::move(state)};
}

std::shared_ptr<hk::ShortcutFacility> facility(hk::HotkeyState& state) {
  return state.services && state.services->platform ? state.services->platform->shortcuts : nullptr;
}

// After a binding failed and its setting was saved back: the setting's old binding is made
// again, so that what is saved is also what works.
std::string with_rollback(const std::string& failure, const std::expected<kcfg::AppConfig, std::string>& rolled_back,
                          const std::function<std::expected<void, std::string>()>& bind_again) {
  if (!rolled_back) return fmt::format("{} (and the rollback could not be saved: {})", failure, rolled_back.error());
  if (auto again = bind_again(); !again) {
    return fmt::format("{} (and the previous binding could not be made again: {})", failure, again.error());
  }
  return failure;
}

struct DictateArgs {
  std::string shortcut;
};
struct MarkdownShortcutArgs {
  std::string shortcut;
};
struct MarkdownEnabledArgs {
  bool enabled = false;
};
struct HoldKeyArgs {
  std::optional<kcfg::HoldToTalkKey> key;
};
struct RepasteArgs {
  std::optional<std::string> shortcut;
};
constexpr auto kDictateArgs = kjson::Fields{kjson::req("shortcut", &DictateArgs::shortcut)};
constexpr auto kMarkdownShortcutArgs = kjson::Fields{kjson::req("shortcut", &MarkdownShortcutArgs::shortcut)};
constexpr auto kMarkdownEnabledArgs = kjson::Fields{kjson::req("enabled", &MarkdownEnabledArgs::enabled)};
constexpr auto kHoldKeyArgs = kjson::Fields{kjson::opt("key", &HoldKeyArgs::key)};
constexpr auto kRepasteArgs = kjson::Fields{kjson::opt("shortcut", &RepasteArgs::shortcut)};

// Saves the Markdown settings, rebinds; on a failed rebind saves the old ones back and binds them.
KeyOutcome change_markdown(shell::App& app, std::string_view command,
                           const std::function<void(kcfg::AppConfig&)>& change, const std::function<void()>& log_event) {
  auto keys = keys_for(app, command);
  if (!keys) return std::unexpected(keys.error());
  bool was_enabled = false;
  std::string was_shortcut;
  {
    velto_base::sync::LockGuard lock(keys->settings->settings_lock);
    was_enabled = keys->settings->config.markdown_enabled;
    was_shortcut = keys->settings->config.markdown_shortcut;
  }
  if (auto saved = settings::change_settings(*keys->settings, change); !saved) return std::unexpected(saved.error());
  if (auto bound = hk::rebind_markdown_shortcut(*keys->hotkeys, app, std::nullopt); !bound) {
    auto rolled = settings::change_settings(*keys->settings, [&](kcfg::AppConfig& c) {
      c.markdown_enabled = was_enabled;
      c.markdown_shortcut = was_shortcut;
    });
    return std::unexpected(with_rollback(bound.error(), rolled, [&] {
      return hk::rebind_markdown_shortcut(*keys->hotkeys, app, std::nullopt);
    }));
  }
  log_event();
  return settings_view(app, *keys->settings);
}

// Lets go of the hold key and binds `key` (none: nothing).
std::expected<void, std::string> bind_hold_key(hk::HotkeyState& state, std::optional<kcfg::HoldToTalkKey> key) {
  velto_base::sync::LockGuard lock(state.hold_lock);
  if (velto_core::hotkey::hold_session_has_owned_session(*state.hold_session) && state.services &&
      state.services->platform) {
    // The hold key's own dictation ends and delivers before its key goes away.
    const auto now = state.services->platform->clock->monotonic();
    if (state.driver_tx.try_send(hk::KeyEdge{hk::EdgeKey::Dictate, hk::EdgeKind::Ended, now, std::nullopt}) ==
        velto_base::thread::TrySend::Closed) {
      klog::error("velto_app::hotkey",
                  "hold-to-talk rebind could not enqueue the end edge (driver channel closed) -- the in-flight session "
                  "cannot be handed off",
                  {{"err", "channel closed"}});
    }
  }
  if (auto old = std::move(state.hold_binding)) old->stop();
  velto_core::hotkey::hold_session_reset(*state.hold_session);
  if (!key) return {};
  auto hooks = state.services && state.services->platform ? state.services->platform->key_hooks : nullptr;
  auto bound = hk::bind_hold_to_talk_key(std::move(hooks), static_cast<velto_core::hotkey::HoldToTalkKey>(*key),
                                         state.chord_tracker, state.driver_tx, state.hold_session);
  if (!bound) return std::unexpected("failed to register the hold-to-talk key: " + bound.error().message());
  state.hold_binding = std::move(*bound);
  return {};
}

std::expected<void, std::string> register_repaste(shell::App& app, hk::ShortcutFacility& shortcuts,
                                                  const hk::KeyChord& chord) {
  return hk::register_own_chord(shortcuts, chord, [&app](hk::ShortcutState edge, velto_base::clock::MonoTime) {
    hk::on_repaste_shortcut(app, edge);
  });
}

// Binds the new re-paste chord in place of the old one and saves it; a failed save binds the
// old one again, so that this run and the next agree. The slot's lock is let go before the reply.
std::expected<void, std::string> swap_repaste(shell::App& app, const Keys& keys,
                                              const std::shared_ptr<hk::ShortcutFacility>& shortcuts,
                                              const std::optional<hk::KeyChord>& chord) {
  velto_base::sync::LockGuard lock(keys.hotkeys->repaste_lock);
  const std::optional<hk::KeyChord> old = std::exchange(keys.hotkeys->repaste_binding, std::nullopt);
  if (old && shortcuts) (void)shortcuts->unregister_chord(hk::platform_chord(*old));
  if (chord) {
    if (auto reg = register_repaste(app, *shortcuts, *chord); !reg) {
      return std::unexpected("failed to register the re-paste shortcut: " + reg.error());
    }
    keys.hotkeys->repaste_binding = chord;
  }
  const std::optional<std::string> value = chord ? std::optional<std::string>(hk::chord_text(*chord)) : std::nullopt;
  auto saved = settings::change_settings(*keys.settings, [&](kcfg::AppConfig& c) { c.repaste_shortcut = value; });
  if (!saved) {
    // The save failed: the previous chord is bound again, so that this run and the next agree.
    if (chord && shortcuts) (void)shortcuts->unregister_chord(hk::platform_chord(*chord));
    keys.hotkeys->repaste_binding.reset();
    if (old && shortcuts) {
      if (auto again = register_repaste(app, *shortcuts, *old); again) {
        keys.hotkeys->repaste_binding = old;
      } else {
        return std::unexpected(fmt::format("{} (and the previous re-paste shortcut could not be registered again: {})",
                                           saved.error(), again.error()));
      }
    }
    return std::unexpected(saved.error());
  }
  return {};
}

}  // namespace

void register_shortcut_commands(commands::Registry& r) {
  r.add<DictateArgs, SettingsView>("set_dictate_shortcut", kDictateArgs, [](shell::App& app, DictateArgs a) -> KeyOutcome {
    auto st = commands::need_state(app.states().settings, "state", "set_dictate_shortcut");
    if (!st) return std::unexpected(st.error());
    if (auto done = hk::set_dictate_shortcut(app, a.shortcut); !done) return std::unexpected(done.error());
    return settings_view(app, *st);
  });
  r.add<MarkdownShortcutArgs, SettingsView>(
      "set_markdown_shortcut", kMarkdownShortcutArgs, [](shell::App& app, MarkdownShortcutArgs a) {
        return change_markdown(
            app, "set_markdown_shortcut", [&](kcfg::AppConfig& c) { c.markdown_shortcut = a.shortcut; },
            [] { klog::info(kKeysTarget, "clean-to-Markdown shortcut changed"); });
      });
  r.add<MarkdownEnabledArgs, SettingsView>(
      "set_markdown_enabled", kMarkdownEnabledArgs, [](shell::App& app, MarkdownEnabledArgs a) {
        return change_markdown(
            app, "set_markdown_enabled", [&](kcfg::AppConfig& c) { c.markdown_enabled = a.enabled; },
            [&] { klog::info(kKeysTarget, "clean-to-Markdown binding toggled", {{"enabled", a.enabled}}); });
      });
  r.add<HoldKeyArgs, SettingsView>("set_hold_to_talk_key", kHoldKeyArgs, [](shell::App& app, HoldKeyArgs a) -> KeyOutcome {
    auto keys = keys_for(app, "set_hold_to_talk_key");
    if (!keys) return std::unexpected(keys.error());
    std::optional<kcfg::HoldToTalkKey> was;
    {
      velto_base::sync::LockGuard lock(keys->settings->settings_lock);
      was = keys->settings->config.hold_to_talk_key;
    }
    auto saved = settings::change_settings(*keys->settings, [&](kcfg::AppConfig& c) { c.hold_to_talk_key = a.key; });
    if (!saved) return std::unexpected(saved.error());
    if (auto bound = bind_hold_key(*keys->hotkeys, a.key); !bound) {
      auto rolled = settings::change_settings(*keys->settings, [&](kcfg::AppConfig& c) { c.hold_to_talk_key = was; });
      return std::unexpected(with_rollback(bound.error(), rolled, [&] { return bind_hold_key(*keys->hotkeys, was); }));
    }
    klog::info(kKeysTarget, "hold-to-talk key changed",
               {{"key", a.key ? std::string(kjson::name_of(*a.key)) : std::string("none")}});
    return settings_view(app, *keys->settings);
  });
  r.add<RepasteArgs, SettingsView>("set_repaste_shortcut", kRepasteArgs, [](shell::App& app, RepasteArgs a) -> KeyOutcome {
    auto keys = keys_for(app, "set_repaste_shortcut");
    if (!keys) return std::unexpected(keys.error());
    auto shortcuts = facility(*keys->hotkeys);
    std::optional<hk::KeyChord> chord;
    if (a.shortcut) {
      auto parsed = hk::parse_shortcut_chord(*a.shortcut);
      if (!parsed) return std::unexpected(parsed.error());
      chord = *parsed;
      kcfg::AppConfig c;
      {
        velto_base::sync::LockGuard lock(keys->settings->settings_lock);
        c = keys->settings->config;
      }
      if (auto dictate = hk::parse_shortcut_chord(c.dictate_shortcut); dictate && *dictate == *chord) {
        return std::unexpected(hk::chord_conflict_text(*chord, "dictation", kKeysPlace));
      }
      if (auto md = hk::parse_shortcut_chord(c.markdown_shortcut); c.markdown_enabled && md && *md == *chord) {
        return std::unexpected(hk::chord_conflict_text(*chord, "clean-to-Markdown", kKeysPlace));
      }
      if (!shortcuts) return std::unexpected("failed to register the re-paste shortcut: this desktop offers no global shortcuts");
    }
    if (auto done = swap_repaste(app, *keys, shortcuts, chord); !done) return std::unexpected(done.error());
    klog::info(kKeysTarget, "re-paste shortcut changed", {{"requested", a.shortcut.value_or("none")}});
    return settings_view(app, *keys->settings);
  });
}

}  // namespace velto_app_lib::settings_commands
