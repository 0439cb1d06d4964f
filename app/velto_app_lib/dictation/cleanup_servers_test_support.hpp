#pragma once
// For the dictation tests that clean up through a real route: an OpenAI-compatible chat server
// on loopback, a gateway that sends the hosted providers there, and the local model server's
// stand-in set up as the user's own runtime. The bodies compile once, in
// cleanup_servers_test_support.cpp.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/testing/scoped_env.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::llm {
class LlmGateway;
struct LocalModelEntry;
}
namespace velto_app_lib::settings {
class VerifiedFiles;
}

namespace velto_app_lib::dictation::testing {

// Answers every chat with `reply` and keeps the system message of the last one.
class ChatStandin {
 public:
  explicit ChatStandin(std::string reply);
  ~ChatStandin();
  ChatStandin(const ChatStandin&) = delete;
  ChatStandin& operator=(const ChatStandin&) = delete;

  std::string base_url() const;  // ends in /v1
  std::string last_system() const;
  int chats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A real gateway, except that a hosted provider's call goes to `base_url` without a key.
std::shared_ptr<velto_core::llm::LlmGateway> redirecting_gateway(std::string base_url);

// A folder holding a copy of the stand-in local model server and its manifest, named by
// VELTO_LLAMA_RUNTIME_DIR and VELTO_LLAMA_RUNTIME_MANIFEST for the object's life, and a model file.
class LocalServerStandin {
 public:
  // `mode`: the stand-in's standin.mode words (see its source), as set_mode writes them.
  explicit LocalServerStandin(const std::string& mode = {});
  const std::filesystem::path& model_file() const { return model_; }
  // Puts the model file into the model cache in force as the pinned file of `entry`, as its
  // download would; the stand-in takes any file for its model. With `checked`, the copy counts
  // as one the program has already checked (it cannot carry the pinned digest) from before the
  // cache names it: a look at the cache at any moment keeps it.
  [[nodiscard]] bool place_in_model_cache(const velto_core::llm::LocalModelEntry& entry,
                                          settings::VerifiedFiles* checked = nullptr) const;
  // The stand-in's failure words ("notes-invalid-json"), beside its copy: read when it starts and,
  // the notes words, at each chat of a running one.
  void set_mode(const std::string& words) const;

 private:
  velto_base::testing::TempDir dir_;
  std::filesystem::path model_;
  std::optional<velto_base::testing::ScopedEnv> runtime_dir_;
  std::optional<velto_base::testing::ScopedEnv> manifest_;
};

}  // namespace velto_app_lib::dictation::testing
