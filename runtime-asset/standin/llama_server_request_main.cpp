// The stand-in server's reading of a chat request, apart from its answers: the JSON parser and
// writer together would make one slow file.
#include "llama_server_answers.hpp"

#include <nlohmann/json.hpp>

namespace standin {

std::string last_user_message(const std::string& request_body) {
  auto body = nlohmann::json::parse(request_body, nullptr, false);
  std::string user;
  if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") == "user" && m.contains("content") && m["content"].is_string()) user = m["content"];
    }
  }
  return user;
}

}  // namespace standin
