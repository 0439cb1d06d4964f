#pragma once
// Every command name the interface may call, with its kind and argument keys, and the feature
// each belongs to. A name outside this table is unknown; a name in it whose body is not built
// yet answers its feature's sentence.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velto_app_lib::commands {

// Sync commands keep their call order on one lane; async ones run on the runtime and answer
// when they end.
enum class Kind : std::uint8_t { Sync, Async };

// What a command belongs to, for the sentence it answers while its body is missing.
enum class Feature : std::uint8_t {
  AppInfo,
  Assistant,
  Attention,
  Calendar,
  Cleanup,
  Credits,
  DebugBundles,
  Devices,
  Diagnostics,
  Dictation,
  LevelMonitor,
  LocalCleanup,
  MeetingLibrary,
  MeetingPreferences,
  MeetingRecording,
  NotesModel,
  OwnServerCheck,
  PasteCheck,
  Permissions,
  ReleaseNotes,
  RemoveAllData,
  Settings,
  Setup,
  Shortcuts,
  Speakers,
  SpeechModels,
  Updates,
  Usage,
  Vocabulary,
  Windows,
};

struct CommandInfo {
  std::string_view name;
  Kind kind;
  std::string_view keys;  // the argument keys it reads, in order, separated by one space
  Feature feature;
};

inline constexpr std::size_t kCommandCount = 159;

// The whole table, in the interface's topic order.
std::span<const CommandInfo, kCommandCount> command_table();

// The table index of an exact, case-sensitive name; nothing is allocated and only names of
// the same length are compared.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name);

// "Meeting recording is not available in this build yet." and the like.
std::string_view unavailable_sentence(Feature feature);

}  // namespace velto_app_lib::commands
