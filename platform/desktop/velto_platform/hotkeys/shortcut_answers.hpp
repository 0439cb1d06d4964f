#pragma once
// Readers of what the desktop's shortcut services send (KDE's keys, the portal's list of
// shortcuts and triggers), kept apart so that the backends and their fuzz target share them.
// Each takes a value of any type and reads only one of the type it names; anything else reads as
// nothing. Only the backends' own files include this (it brings GIO's headers).
#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto_platform::hotkeys {

// Keys as kglobalaccel sends them: Qt ints ("ai"), or key sequences of up to four keys
// ("a(ai)"), of which a shortcut here is the first key of each; nothing for another type.
std::vector<int> kde_keys(GVariant* value);
// An action id ("as": component, action, friendly names) and its keys, from either of the
// service's change signals ("(asai)", "(asa(ai))"); none for another type or a short id.
struct KdeChange {
  std::string component;
  std::string action;
  std::vector<int> keys;
};
std::optional<KdeChange> kde_change(GVariant* params);
// A press or release signal, "(ssx)": the component and the action.
std::optional<std::pair<std::string, std::string>> kde_key_signal(GVariant* params);

// The portal's shortcuts with the trigger the desktop gave each ("a(sa{sv})"; a missing or
// non-text trigger_description is no trigger).
std::vector<std::pair<std::string, std::string>> portal_triggers(GVariant* shortcuts);
// Activated or Deactivated, "(osta{sv})": the session and the shortcut's id.
std::optional<std::pair<std::string, std::string>> portal_key_signal(GVariant* params);
// ShortcutsChanged, "(oa(sa{sv}))": the session and the shortcuts.
std::optional<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> portal_change(GVariant* params);

}  // namespace velto_platform::hotkeys
