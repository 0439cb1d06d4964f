#pragma once
// The normaliser's options built from the live settings.
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_core/normalize/normalize_io.hpp"

namespace velto_app_lib::settings {

// Holds the settings lock only while the vocabulary and snippet lookups are built.
velto_core::normalize::NormalizeOptions normalize_options_from_settings(AppState& state);

}  // namespace velto_app_lib::settings
