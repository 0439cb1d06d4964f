#pragma once
// The normaliser's options from the settings: the user's vocabulary and snippets, and the
// fixed English written style.
#include "velto_core/config/app_config.hpp"
#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::normalize {

// Reads only the vocabulary and snippet lists; the caller holds the settings lock for the
// length of this call and no longer.
NormalizeOptions normalize_options_from_settings(const config::AppConfig& settings);

}  // namespace velto_core::normalize
