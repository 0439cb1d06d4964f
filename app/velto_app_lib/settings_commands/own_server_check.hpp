#pragma once
// Checking an own server the user typed before it is saved: which key the check may use, then
// the gateway's probe. Nothing is saved; a typed key lives only for the check.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/records/model_views.hpp"
#include "velto_app_lib/records/own_server_credential.hpp"
#include "velto_core/llm/endpoint_probe.hpp"

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_app_lib::settings {
struct AppState;
}
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

inline constexpr std::string_view kSavedKeyUnreadable = "Enter the API key again: the saved one couldn\u2019t be read.";

struct OwnServerDraft {
  std::string base_url;
  std::string model;
  records::OwnServerCredential credential;
  bool check_structured = false;
};

// The saved own server and the state of its stored key; none when no own server is saved.
std::optional<velto_core::llm::endpoint_probe::SavedOwnServer> saved_own_server(settings::AppState& state,
                                                                                 const velto_core::keystore::KeyStore* keys);

[[nodiscard]] std::expected<velto_core::llm::endpoint_probe::OwnServerProbe, std::string> verify_own_server(
    settings::AppState& state, const velto_core::keystore::KeyStore* keys, const OwnServerDraft& draft,
    std::shared_ptr<velto_core::llm::LlmGateway> gateway);
// The check as the own-server form shows it.
struct OwnServerCheck {
  std::string base_url;
  std::vector<std::string> models;
  std::optional<std::string> model;
  std::optional<std::uint32_t> runtime_context_tokens;
  std::optional<std::uint32_t> advertised_max_context_tokens;
  records::OwnServerVerifyResult chat;
  records::OwnServerVerifyResult structured_output;
  bool plain_http = false;
};
OwnServerCheck own_server_check_view(const velto_core::llm::endpoint_probe::OwnServerProbe& report);

void add_own_server_check_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::OwnServerDraft);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::OwnServerCheck);
