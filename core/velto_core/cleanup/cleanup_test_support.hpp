#pragma once
// For the cleanup call's tests: a scripted gateway, a fake local runtime and a runtime to run
// the backends on. Their coroutines are compiled once, in cleanup_test_support.cpp.
#include <chrono>
#include <deque>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velto_base/async/runtime.hpp"
#include "velto_core/cleanup/cleanup.hpp"

namespace velto_core::cleanup::testing {

using Answer = std::expected<CleanupResponse, LlmError>;

// Answers from a script, one per call, and remembers what it was asked.
class ScriptedGateway final : public CleanupGateway {
 public:
  // The answers still to give, first to last; set from a braced list. Compiled once: filling a
  // deque from a list is costly to compile in every test.
  class Script {
   public:
    Script& operator=(std::initializer_list<Answer> script);
    Answer next();

   private:
    std::deque<Answer> answers_;
  };
  Script answers;
  std::vector<std::pair<std::string, std::string>> calls;  // provider, text
  Task<Answer> cleanup(std::string text, const ProviderConfig& p, std::chrono::milliseconds) override;
};

class FakeLocal final : public LocalCleanupModel {
 public:
  std::expected<CleanupResponse, CleanupFailureKind> answer;
  FakeLocal();
  Task<std::expected<CleanupResponse, CleanupFailureKind>> cleanup_chat(std::string, LocalCleanupRequest,
                                                                        std::chrono::milliseconds) override;
  std::string status_model_id() override;
  std::optional<trace::ModelPlacement> take_placement() override;
};

CleanupResponse response(std::string text, std::string model = "gpt-x");

struct CleanupFixture : ::testing::Test {
  velto_base::async::Runtime rt{1, 1};
  std::shared_ptr<ScriptedGateway> gw = std::make_shared<ScriptedGateway>();
  ProviderConfig primary{"openai", "gpt-x", {}, PromptVersion::CleanupV4};
  ProviderConfig fallback{"own_server", "llama", {}, PromptVersion::CleanupV4};
  CleanupOutcome run(const CleanupBackend& b, std::string text);
};

}  // namespace velto_core::cleanup::testing
