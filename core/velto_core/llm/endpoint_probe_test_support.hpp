#pragma once
// For the own-server probe's tests: the chat routes of the provider stand-in plus a model list
// and properties.
#include <mutex>
#include <optional>
#include <string>

#include "velto_core/llm/endpoint_probe.hpp"
#include "velto_core/llm/testing/provider_request.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::endpoint_probe::testing {

struct OwnServer {
  OwnServer();

  llm::testing::ProviderServer chat;
  // Guards the fields below while the server answers; a test sets them before it asks and reads
  // them after the answer.
  velto_base::sync::Mutex mutex;
  int models_status = 200;  // under /v1/models
  int root_models_status = 404;  // under /models
  std::string models;  // JSON text, served as it is
  std::string error_body;  // served with a model-list status other than 200
  std::string props;
  std::string last_auth;
  int requests = 0;

  std::string origin() const { return chat.origin(); }
};

ProbeInput input(const std::string& url, std::optional<std::string> model = std::nullopt);
// verify_result_json's document as text, as llm::testing::json_at writes it.
std::string verify_result_text(const ProbeStep& step);

}  // namespace velto_core::llm::endpoint_probe::testing
