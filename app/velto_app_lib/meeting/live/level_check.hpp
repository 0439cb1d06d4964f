#pragma once
// The meeting level test: both meeting tracks opened as a meeting would open them, nothing
// recorded, and their levels shown for at most two minutes. Each call starts a test or stops
// the running one.
#include <chrono>
#include <expected>
#include <string>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting::live {

inline constexpr std::chrono::seconds kLevelTestLength{120};
inline constexpr const char* kRecordingInProgress = "A recording is in progress. Try again in a moment.";

[[nodiscard]] std::expected<void, std::string> test_meeting_levels(shell::App& app);

}  // namespace velto_app_lib::meeting::live
