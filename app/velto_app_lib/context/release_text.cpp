#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_build/revision.hpp"

namespace velto_app_lib::context {

std::string release_text() { return fmt::format("{}+{}", kVersion, VELTO_GIT_REVISION); }

}  // namespace velto_app_lib::context
