#pragma once
// The pages of the main window, as the interface names them: low in the folders so that the
// records, the window lifecycle and the settings can all use them.
#include <cstdint>

namespace velto_app_lib::records {

enum class AppPage : std::uint8_t {
  Home = 0,
  DictationHistory,
  DictationWords,
  DictationSettings,
  MeetingsRecorder,
  MeetingsPast,
  MeetingsVoices,
  MeetingsSettings,
  SettingsGeneral,
  SettingsDevices,
  SettingsModels,
  SettingsIntegrations,
  SettingsPrivacy,
  SettingsAbout,
};

}  // namespace velto_app_lib::records
