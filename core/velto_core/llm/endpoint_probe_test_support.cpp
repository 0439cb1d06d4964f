#include "velto_core/llm/endpoint_probe_test_support.hpp"

#include <memory>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::endpoint_probe::testing {

OwnServer::OwnServer()
    : models(R"({"data":[{"id":"qwen","meta":{"n_ctx":32768,"n_ctx_train":131072}}],"object":"list"})"),
      props(R"({"default_generation_settings":{"n_ctx":8192},"model_alias":"qwen"})") {
  auto list = [this](int status_of_path) {
    return [this, status_of_path](const httplib::Request& req, httplib::Response& res) {
      velto_base::sync::LockGuard lock(mutex);
      ++requests;
      last_auth = req.get_header_value("Authorization");
      // The argument picks which field to read, not a status: 0 stands for /models and 1 for
      // /v1/models. Reading the field here, not at registration, lets later changes take effect.
      const int status = status_of_path == 0 ? root_models_status : models_status;
      res.status = status;
      if (status == 200) {
        res.set_content(models, "application/json");
      } else if (!error_body.empty()) {
        res.set_content(error_body, "text/html");
      }
    };
  };
  chat.server().Get("/models", list(0));
  chat.server().Get("/v1/models", list(1));
  chat.server().Get("/props", [this](const httplib::Request&, httplib::Response& res) {
    velto_base::sync::LockGuard lock(mutex);
    res.set_content(props, "application/json");
  });
}

// The remaining fields keep their defaults: no key, no saved server, no structured check and no
// consent to plain http. A test sets just what it examines.
ProbeInput input(const std::string& url, std::optional<std::string> model) {
  ProbeInput in;
  in.base_url = url;
  in.model = std::move(model);
  in.gateway = std::make_shared<ChatGateway>();
  return in;
}

std::string verify_result_text(const ProbeStep& step) { return velto_base::json::dump_tree(verify_result_json(step)); }

}  // namespace velto_core::llm::endpoint_probe::testing
