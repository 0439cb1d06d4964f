#pragma once
// For tests only: sets an environment variable for the object's life.
#include "velto_base/testing/scoped_env.hpp"

namespace velto_asr::testing {

using velto_base::testing::ScopedEnv;

}  // namespace velto_asr::testing
