#pragma once
// For the own-server probe's tests: the chat routes of the provider stand-in plus a model list
// and properties.
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velto_core/llm/endpoint_probe.hpp"
#include "velto_core/llm/testing/provider_request.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"

namespace velto_core::llm::endpoint_probe::testing {

struct OwnServer {
  OwnServer();

  llm::testing::ProviderServer chat;
  std::mutex mutex;
  int models_status = 200;  // under /v1/models
  int root_models_status = 404;  // under /models
  nlohmann::json models;
  nlohmann::json props;
  std::string last_auth;
  int requests = 0;

  std::string origin() const { return chat.origin(); }
};

ProbeInput input(const std::string& url, std::optional<std::string> model = std::nullopt);

}  // namespace velto_core::llm::endpoint_probe::testing
