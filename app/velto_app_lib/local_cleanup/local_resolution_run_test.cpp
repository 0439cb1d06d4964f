// A run's resolution of the local cleanup model: the slot's runtime, reached by the cleanup stage.
#include <gtest/gtest.h>

#include <fstream>

#include "velto_app_lib/local_cleanup/local_resolution_test_support.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_core/cleanup/cleanup.hpp"

namespace velto_app_lib::local_cleanup {
namespace {

using velto_core::llm::LocalModelEntry;
using testing::LocalResolution;

// The run resolves the very runtime the prewarm built, and the cleanup stage reaches the local
// server through it: here a server that is not the pinned build, so the text is kept.
TEST_F(LocalResolution, TheRunResolvesTheSlotsRuntimeAndTheCleanupStageCallsIt) {
  auto missing = [](const velto_core::cleanup::LocalCleanupReadiness& r) {
    return std::get<velto_core::cleanup::LocalUnavailable>(r).kind;
  };
  EXPECT_EQ(missing(resolve_local_cleanup_runtime_job(*service, "small")), velto_core::cleanup::CleanupFailureKind::RuntimeMissing)
      << "no model table yet";
  service->chosen_model = [] { return std::optional<LocalModelEntry>(); };
  EXPECT_EQ(missing(resolve_local_cleanup_runtime_job(*service, "small")), velto_core::cleanup::CleanupFailureKind::ModelMissing);

  velto_base::async::Runtime async(1, 2);
  // A machine without a model is told once, not counted as a bug at every dictation.
  installed = false;
  service->chosen_model = [] { return std::optional(entry("small")); };
  logs.clear();
  for (int i = 0; i < 2; ++i) {
    velto_core::cleanup::LocalCleanup absent(resolve_local_cleanup_runtime_job(*service, "small"),
                                             std::chrono::milliseconds(4000));
    auto kept = async.block_on(absent.clean({"hello there", std::string("trace-0")}));
    EXPECT_EQ(kept.text, "hello there");
  }
  EXPECT_FALSE(logs.contains("local cleanup unavailable; preserving cleanup input and counting a bug"));
  EXPECT_EQ(logs.find("local cleanup cannot run on this machine; dictations are delivered without it").size(), 1u);
  installed = true;

  std::filesystem::create_directories(dir.path() / "llama-runtime");
  std::ofstream(dir.path() / "llama-runtime" / "llama-server") << "not a server";
  service->chosen_model = [] { return std::optional(entry("small")); };
  service->terms = [] { return std::vector<std::string>{"Velto"}; };
  auto prewarmed = ensure_local_cleanup_runtime(*service, entry("small"));
  ASSERT_TRUE(prewarmed);
  auto readiness = resolve_local_cleanup_runtime_job(*service, "small");
  const auto* ready = std::get_if<velto_core::cleanup::LocalReady>(&readiness);
  ASSERT_TRUE(ready);
  const auto* model = dynamic_cast<const ServerCleanupModel*>(ready->runtime.get());
  ASSERT_TRUE(model);
  EXPECT_EQ(model->runtime().get(), prewarmed->get()) << "one runtime object for prewarm and the run";
  EXPECT_EQ(ready->runtime->status_model_id(), "small");

  velto_core::cleanup::LocalCleanup cleanup(readiness, std::chrono::milliseconds(4000));
  auto outcome = async.block_on(cleanup.clean({"hello there", std::string("trace-1")}));
  EXPECT_EQ(outcome.text, "hello there");
  ASSERT_EQ(outcome.attempts.size(), 1u);
  EXPECT_EQ(std::get<velto_core::cleanup::AttemptFailed>(outcome.attempts[0].result).error, "artifact_corrupt");
}

}  // namespace
}  // namespace velto_app_lib::local_cleanup
