#pragma once
// For tests only: the project's private temporary folder, under the speech library's name.
#include "velto_core/testing/temp_dir.hpp"

namespace velto_asr::testing {

using TempDir = velto_core::testing::TempDir;

}  // namespace velto_asr::testing
