// The local cleanup model's resolution: its parts, the runtime built once per model, and
// what a prewarm does with the slot.
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "velto_app_lib/local_cleanup/local_resolution_test_support.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"

namespace velto_app_lib::local_cleanup {
namespace {

using velto_base::logging::Level;
using velto_core::llm::LocalModelEntry;
using local_rt::LocalFailureKind;
using testing::LocalResolution;

// Goes through the fixture's three flags, which its callbacks read at each call, and checks both
// the error and the slot after every failed resolution.
TEST_F(LocalResolution, AMissingPartIsItsFailureKindAndLeavesTheSlotEmpty) {
  struct Case {
    bool installed, server, probed;
    LocalFailureKind kind;
  };
  // A missing server and a probe without a result both count as RuntimeMissing. The last row lacks
  // all three parts and expects ModelMissing, so the model file's absence outranks the other two.
  for (const Case& c : {Case{false, true, true, LocalFailureKind::ModelMissing}, Case{true, false, true, LocalFailureKind::RuntimeMissing},
                        Case{true, true, false, LocalFailureKind::RuntimeMissing}, Case{false, false, false, LocalFailureKind::ModelMissing}}) {
    installed = c.installed;
    server = c.server;
    probed = c.probed;
    auto r = ensure_local_cleanup_runtime(*service, entry("glimra-0-8b-q4-k-m"));
    // Reading `error()` from an expected that holds a value is undefined, so the test has to end
    // here if the call succeeds.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.kind);
    // Released at the end of each pass, before the next resolution needs the slot.
    velto_base::sync::LockGuard lock(service->slot_lock);
    EXPECT_FALSE(service->running);
  }
}

TEST_F(LocalResolution, TheRuntimeIsBuiltOncePerModelAndRebuiltWhenTheModelChanges) {
  auto first = ensure_local_cleanup_runtime(*service, entry("small"));
  ASSERT_TRUE(first);
  const auto& plan = (*first)->plan();
  EXPECT_EQ(plan.alias, "small");
  // The fixture reports 16 logical processors, for which the plan settles on 6 threads.
  EXPECT_EQ(plan.threads, 6u);
  EXPECT_EQ(plan.backend, local_rt::LocalBackend::Vulkan);
  // The slot's runtime gets the smaller context; the meeting notes test below gets Ctx16k from the
  // plan builder.
  EXPECT_EQ(plan.ctx_tier, local_rt::ContextTier::Ctx4k);
  EXPECT_EQ(plan.model_file, dir.path() / "small.gguf");
  auto built = logs.find("local cleanup runtime constructed (first Local-mode use this session)");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].field("backend"), "vulkan");
  EXPECT_EQ(built[0].field("model"), "small");

  auto again = ensure_local_cleanup_runtime(*service, entry("small"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());
  // The fixture counts calls of its probe callback, so one call after two resolutions shows that
  // the second was served from the slot.
  EXPECT_EQ(probes, 1) << "no second plan for the same model";

  auto large = ensure_local_cleanup_runtime(*service, entry("large"));
  ASSERT_TRUE(large);
  // `first` still owns the old runtime, so its address cannot have been reused for the new one and
  // the comparison is sound.
  EXPECT_NE(large->get(), first->get());
  EXPECT_EQ((*large)->plan().alias, "large");
  EXPECT_EQ(logs.find("local cleanup runtime constructed (first Local-mode use this session)").size(), 2u);

  // A model change whose plan fails leaves the slot empty, not holding the old model's runtime.
  installed = false;
  // The slot holds "large" by now, so asking for "small" is again a change of model, although it
  // was built once before.
  EXPECT_EQ(ensure_local_cleanup_runtime(*service, entry("small")).error(), LocalFailureKind::ModelMissing);
  velto_base::sync::LockGuard lock(service->slot_lock);
  EXPECT_FALSE(service->running);
}

// Asks for the launch config directly instead of going through the slot. A third argument of 2
// gives the larger context tier here, and the probe's result comes back next to the plan.
TEST_F(LocalResolution, TheMeetingNotesCheckAsksForTheLargerContext) {
  auto config = local_llm_launch_config(service->launch, entry("m"), 2);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->plan.ctx_tier, local_rt::ContextTier::Ctx16k);
  EXPECT_EQ(config->probe.device, "Vulkan0");
}

// Takes a prewarm through its failures in turn: a missing model, a missing server, a server that
// is refused, and a settings callback that throws. In none of them may an exception reach the
// caller.
TEST_F(LocalResolution, APrewarmThatCannotResolveOrWarmOnlyWarns) {
  // A model or runtime that is not there yet is told once for each reason, not at every prewarm.
  constexpr std::string_view kAbsent = "local cleanup cannot run on this machine; dictations are delivered without it";
  installed = false;
  service->chosen_model = [] { return std::optional(entry("small")); };
  prewarm_local_cleanup(service);
  prewarm_local_cleanup(service);
  auto absent = logs.find(kAbsent);
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_EQ(absent[0].level, Level::Warn);
  EXPECT_EQ(absent[0].field("reason"), "the local cleanup model small is not downloaded");
  // The accessor gives the same sentence as the log line, so the settings and the log agree.
  EXPECT_EQ(local_cleanup_absence(*service), "the local cleanup model small is not downloaded");

  installed = true;
  server = false;
  prewarm_local_cleanup(service);
  prewarm_local_cleanup(service);
  // The log is not cleared in between: four prewarms have left two lines, one for each reason.
  ASSERT_EQ(logs.find(kAbsent).size(), 2u);
  EXPECT_EQ(logs.find(kAbsent)[1].field("reason"), "no server here");
  // A missing part is told through the absence line alone, without a second warning about the
  // failed resolution.
  EXPECT_FALSE(logs.contains("local cleanup is selected but its runtime could not be resolved; nothing to prewarm"));
  server = true;

  // The runtime resolves, but its server is not the pinned build: the warm fails.
  installed = true;
  std::filesystem::create_directories(dir.path() / "llama-runtime");
  // The file's content does not decide the outcome: the fixture's `verify` refuses every path with
  // ArtifactCorrupt, which shows up below as the logged reason.
  std::ofstream(dir.path() / "llama-runtime" / "llama-server") << "not a server";
  service->chosen_model = [] { return std::optional(entry("small")); };
  prewarm_local_cleanup(service);
  auto failed = logs.find(
      "local cleanup prewarm failed; the next dictation will re-attempt and, if cleanup still fails, preserve normalized "
      "input for the delivery attempt");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("reason"), "artifact_corrupt");
  // The resolution succeeded and so cleared the "no server here" reason, even though the warm
  // failed afterwards. The absence follows the resolution, not the warm.
  EXPECT_FALSE(local_cleanup_absence(*service));

  // The exception starts in a callback that the prewarm itself calls; its text must end up in the
  // `join_err` field.
  service->chosen_model = []() -> std::optional<LocalModelEntry> { throw std::runtime_error("profile unreadable"); };
  prewarm_local_cleanup(service);
  auto panicked = logs.find("local cleanup prewarm task panicked (fail-open); the dictation path is unaffected");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].field("join_err"), "profile unreadable");
}

}  // namespace
}  // namespace velto_app_lib::local_cleanup
