#pragma once
// For the end-to-end dictation test and benchmark only: the desktop of dictation_e2e_desktop.hpp
// and the application's dictation side on the real services.
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/history/trace_store.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

// Last: the X headers' macros.
#include "velto_app_lib/dictation/testing/dictation_e2e_desktop.hpp"

extern char** environ;

namespace velto_app_lib::dictation::e2e {

// Settings of a dictation with nothing around it: no cleanup call, no telemetry, no countdown.
void plain_dictation_settings(shell::App& app, std::optional<velto_core::config::HoldToTalkKey> hold);

// Puts the real machine's dictation services in place of the fake application's: the private
// PulseAudio daemon, the private X server's keys (its XTest keys count as typed), clipboard and
// keyboard. The shortcuts stay the fake ones when the X server's cannot be had. An error text,
// or nothing. Both compile once, in dictation_e2e_services.cpp.
[[nodiscard]] std::optional<std::string> use_real_dictation_services(shell::App& app, const std::string& pulse_server);

}  // namespace velto_app_lib::dictation::e2e
