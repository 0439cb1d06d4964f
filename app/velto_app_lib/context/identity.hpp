#pragma once
// Who the program is, for files that need its name or version and not its whole context.
#include <string>
#include <string_view>

namespace velto_app_lib::context {

inline constexpr std::string_view kProductName = "Velto";
inline constexpr std::string_view kVersion = "2.10.4";
inline constexpr std::string_view kIdentifier = "ai.velto.app";
// The name the shell's window errors end with.
inline constexpr std::string_view kWindowConfigFile = "velto.conf.json";
// The update service the build asks for new versions (only the path and query are fixed): a
// build setting (-DVELTO_UPDATE_HOST=), empty by default, and then Velto never asks.
std::string_view update_host();

// The short revision and the time (to the minute, UTC) the tree was configured at.
std::string_view git_revision();
std::string_view build_time();
// The version and the short revision joined by "+", as crash reports and telemetry name the
// build.
std::string release_text();

}  // namespace velto_app_lib::context
