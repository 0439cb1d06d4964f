// The build's revision and time, given to this one file, compiled outside the library's batch:
// the time changes every minute, and a batch that saw it would miss the compiler cache each build.
#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_build/build_time.hpp"
#include "velto_build/revision.hpp"

namespace velto_app_lib::context {

std::string_view git_revision() { return VELTO_GIT_REVISION; }
std::string_view build_time() { return VELTO_BUILD_TIME; }
std::string release_text() { return fmt::format("{}+{}", kVersion, VELTO_GIT_REVISION); }

}  // namespace velto_app_lib::context
