#pragma once
// The stand-in local model server for the notes tests: started once per test with a failure
// mode of its words, reached as the local model server or as the user's own server.
#include <cstdint>
#include <memory>
#include <string>

#include "velto_core/meeting/notes/model_runner.hpp"

namespace velto_core::meeting::notes::testing {

class StandinServer {
 public:
  explicit StandinServer(const std::string& mode = "");
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  bool running() const { return port_ != 0; }
  std::string base_url() const;  // "http://127.0.0.1:PORT/v1"
  const std::string& key() const { return key_; }
  // Ready at once with this server, or failing with `failure` when it is set.
  std::shared_ptr<NotesLocalRuntime> runtime(std::optional<llm::local_runtime::LocalFailureKind> failure = std::nullopt) const;
  // The server as the user's own OpenAI-compatible server.
  ProviderRoute own_server_route() const;

 private:
  int pid_ = 0;
  std::uint16_t port_ = 0;
  std::string key_ = "standin-key";
};

}  // namespace velto_core::meeting::notes::testing
