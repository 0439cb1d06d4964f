#pragma once
// What the provider stand-in saw of the last request it was sent.
#include <string>

#include <nlohmann/json.hpp>

namespace velto_core::llm::testing {

struct Seen {
  std::string path;
  std::string authorization;
  std::string api_key;  // x-api-key
  std::string anthropic_version;
  nlohmann::json body;
  int count = 0;
};

}  // namespace velto_core::llm::testing
