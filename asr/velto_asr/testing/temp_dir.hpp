#pragma once
// For tests only: the project's private temporary folder, under the speech library's name.
#include "velto_base/testing/temp_dir.hpp"

namespace velto_asr::testing {

using TempDir = velto_base::testing::TempDir;

}  // namespace velto_asr::testing
