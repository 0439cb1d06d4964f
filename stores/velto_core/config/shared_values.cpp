#include "velto_core/config/shared_values.hpp"

namespace velto_core::config {

std::string_view serialize_input_transport(InputTransport t) { return velto_base::json::name_of(t); }

velto_base::json::Result<InputTransport> input_transport_from_name(std::string_view name) {
  return velto_base::json::from_name<InputTransport>(name);
}

}  // namespace velto_core::config
