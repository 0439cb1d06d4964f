// The build's update service, given to this one file by the build (app/CMakeLists.txt).
#include "velto_app_lib/context/identity.hpp"

#ifndef VELTO_UPDATE_HOST
#error "the build names its update service in VELTO_UPDATE_HOST (empty for none)"
#endif

namespace velto_app_lib::context {

std::string_view update_host() { return VELTO_UPDATE_HOST; }

}  // namespace velto_app_lib::context
