/*
 * Turns InputTransport values into their written names and back, and lays out the JSON form of the
 * own-server settings, leaving the work to the JSON codec templates.
 */
#include "velto_core/config/shared_values.hpp"

namespace velto_core::config {

std::string_view serialize_input_transport(InputTransport t) { return velto_base::json::name_of(t); }

velto_base::json::Result<InputTransport> input_transport_from_name(std::string_view name) {
  return velto_base::json::from_name<InputTransport>(name);
}

namespace {

// Maps JSON keys to members; of the three, context_tokens alone is optional.
constexpr auto kOwnServer = velto_base::json::Fields{
    velto_base::json::req("base_url", &OwnServerConfig::base_url),
    velto_base::json::req("model", &OwnServerConfig::model),
    velto_base::json::opt("context_tokens", &OwnServerConfig::context_tokens),
};

}  // namespace

}  // namespace velto_core::config

VELTO_JSON_RECORD(velto_core::config::OwnServerConfig, "struct OwnServerConfig", velto_core::config::kOwnServer)
