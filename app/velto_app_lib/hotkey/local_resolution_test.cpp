// The local cleanup model's resolution: its parts, the runtime built once per model, and
// what a prewarm and a run do with the slot.
#include "velto_app_lib/hotkey/prewarm.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::hotkey {
namespace {

using namespace std::chrono_literals;
using velto_base::logging::CaptureSink;
using velto_base::logging::Level;
using velto_core::llm::LocalModelEntry;
using local_rt::LocalFailureKind;

// A local cleanup service over a runtime that never starts a server.
struct LocalResolution : ::testing::Test {
  velto_base::testing::TempDir dir;
  // Declared before the service because the runtime is given a pointer to this clock. Members are
  // destroyed in reverse order, so the clock goes after the fixture's hold on that runtime.
  velto_base::clock::ManualClock clock;
  std::shared_ptr<LocalCleanupService> service = std::make_shared<LocalCleanupService>();
  int probes = 0;
  bool installed = true;
  bool server = true;
  bool probed = true;
  CaptureSink logs;

  LocalResolution() {
    local_rt::RuntimeServices rs;
    rs.clock = &clock;
    // Refuses whatever path it is given, so a warm or a cleanup call ends in ArtifactCorrupt at
    // this check.
    rs.verify = [](const std::filesystem::path&) -> std::expected<void, local_rt::LocalRuntimeError> {
      return std::unexpected(local_rt::LocalRuntimeError{"not the pinned build", {}, LocalFailureKind::ArtifactCorrupt});
    };
    service->runtime = local_rt::local_runtime_new(dir.path() / "local-llm", std::nullopt, rs);
    // The launch hooks capture the fixture and read its flags when called, so a test can take a
    // part away or put it back between two resolutions.
    service->launch.model_file = [this](const LocalModelEntry& e) -> std::optional<std::filesystem::path> {
      if (!installed) return std::nullopt;
      return dir.path() / (e.model_id + ".gguf");
    };
    service->launch.server_runtime = [this]() -> std::optional<std::filesystem::path> {
      if (!server) return std::nullopt;
      return dir.path() / "llama-runtime" / "llama-server";
    };
    service->launch.backend_probe = [this]() -> std::optional<local_rt::BackendProbe> {
      // Counted before the flag is checked, so a probe that finds nothing counts as well. The
      // count shows how often a launch plan was worked out.
      ++probes;
      if (!probed) return std::nullopt;
      return local_rt::BackendProbe{"Vulkan0", local_rt::LocalBackend::Vulkan, 8192};
    };
    // A fixed count keeps the plan's thread number independent of the machine running the test; 16
    // here leads to the 6 threads expected below.
    service->launch.logical_processors = 16;
  }
  static LocalModelEntry entry(std::string id) {
    LocalModelEntry e;
    e.model_id = std::move(id);
    return e;
  }
};

// The last case has all three parts missing and still gives ModelMissing, so a missing model
// outranks the others. A failed backend probe has no kind of its own and is reported as
// RuntimeMissing, like a missing server.
TEST_F(LocalResolution, AMissingPartIsItsFailureKindAndLeavesTheSlotEmpty) {
  struct Case {
    bool installed, server, probed;
    LocalFailureKind kind;
  };
  for (const Case& c : {Case{false, true, true, LocalFailureKind::ModelMissing}, Case{true, false, true, LocalFailureKind::RuntimeMissing},
                        Case{true, true, false, LocalFailureKind::RuntimeMissing}, Case{false, false, false, LocalFailureKind::ModelMissing}}) {
    installed = c.installed;
    server = c.server;
    probed = c.probed;
    auto r = ensure_local_cleanup_runtime(*service, entry("glimra-0-8b-q4-k-m"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.kind);
    // The slot is read under its own lock, and the guard ends with each pass, so it is not held
    // over the next resolution.
    std::lock_guard lock(service->slot_lock);
    EXPECT_FALSE(service->running);
  }
}

TEST_F(LocalResolution, TheRuntimeIsBuiltOncePerModelAndRebuiltWhenTheModelChanges) {
  auto first = ensure_local_cleanup_runtime(*service, entry("small"));
  ASSERT_TRUE(first);
  const auto& plan = (*first)->plan();
  EXPECT_EQ(plan.alias, "small");
  EXPECT_EQ(plan.threads, 6u);
  EXPECT_EQ(plan.backend, local_rt::LocalBackend::Vulkan);
  EXPECT_EQ(plan.ctx_tier, local_rt::ContextTier::Ctx4k);
  EXPECT_EQ(plan.model_file, dir.path() / "small.gguf");
  auto built = logs.find("local cleanup runtime constructed (first Local-mode use this session)");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].field("backend"), "vulkan");
  EXPECT_EQ(built[0].field("model"), "small");

  auto again = ensure_local_cleanup_runtime(*service, entry("small"));
  ASSERT_TRUE(again);
  // Compares addresses, not plans: an equal but newly built runtime would fail here.
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(probes, 1) << "no second plan for the same model";

  // `first` still holds the small model's runtime, so the new one cannot be given the same address
  // and the inequality below is meaningful.
  auto large = ensure_local_cleanup_runtime(*service, entry("large"));
  ASSERT_TRUE(large);
  EXPECT_NE(large->get(), first->get());
  EXPECT_EQ((*large)->plan().alias, "large");
  // One record for each build: small, then large. The repeated request for small added none.
  EXPECT_EQ(logs.find("local cleanup runtime constructed (first Local-mode use this session)").size(), 2u);

  // A model change whose plan fails leaves the slot empty, not holding the old model's runtime.
  installed = false;
  // The slot held the runtime for large when this request for small failed. Keeping it would leave
  // a runtime for a model that is no longer the one asked for.
  EXPECT_EQ(ensure_local_cleanup_runtime(*service, entry("small")).error(), LocalFailureKind::ModelMissing);
  std::lock_guard lock(service->slot_lock);
  EXPECT_FALSE(service->running);
}

// Calls the launch configuration directly with 2 as its last argument and gets Ctx16k, where the
// plan behind ensure_local_cleanup_runtime has Ctx4k.
TEST_F(LocalResolution, TheMeetingNotesCheckAsksForTheLargerContext) {
  auto config = local_llm_launch_config(service->launch, entry("m"), 2);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->plan.ctx_tier, local_rt::ContextTier::Ctx16k);
  EXPECT_EQ(config->probe.device, "Vulkan0");
}

// Walks one service through four failures in turn: model file absent, no model chosen, warm
// refused, chooser throwing. The captured log is not cleared in between, so the counts add up.
TEST_F(LocalResolution, APrewarmThatCannotResolveOrWarmOnlyWarns) {
  installed = false;
  service->chosen_model = [] { return std::optional(entry("small")); };
  prewarm_local_cleanup(service);
  auto unresolved = logs.find("local cleanup is selected but its runtime could not be resolved; nothing to prewarm");
  ASSERT_EQ(unresolved.size(), 1u);
  EXPECT_EQ(unresolved[0].level, Level::Warn);
  EXPECT_EQ(unresolved[0].field("reason"), "model_missing");

  // Having no chosen model gives the same warning as an uninstalled one, hence a count of two.
  service->chosen_model = [] { return std::optional<LocalModelEntry>(); };
  prewarm_local_cleanup(service);
  EXPECT_EQ(logs.find("local cleanup is selected but its runtime could not be resolved; nothing to prewarm").size(), 2u);

  // The runtime resolves, but its server is not the pinned build: the warm fails.
  installed = true;
  std::filesystem::create_directories(dir.path() / "llama-runtime");
  // The file's text does not decide the outcome, since the fixture's verify hook refuses any path.
  std::ofstream(dir.path() / "llama-runtime" / "llama-server") << "not a server";
  service->chosen_model = [] { return std::optional(entry("small")); };
  prewarm_local_cleanup(service);
  auto failed = logs.find(
      "local cleanup prewarm failed; the next dictation will re-attempt and, if cleanup still fails, preserve normalized "
      "input for the delivery attempt");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("reason"), "artifact_corrupt");

  // An exception from the chooser must not leave the prewarm: the call returns normally and the
  // exception's text ends up in the record's join_err field.
  service->chosen_model = []() -> std::optional<LocalModelEntry> { throw std::runtime_error("profile unreadable"); };
  prewarm_local_cleanup(service);
  auto panicked = logs.find("local cleanup prewarm task panicked (fail-open); the dictation path is unaffected");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].field("join_err"), "profile unreadable");
}

// The run resolves the very runtime the prewarm built, and the cleanup stage reaches the local
// server through it: here a server that is not the pinned build, so the text is kept.
TEST_F(LocalResolution, TheRunResolvesTheSlotsRuntimeAndTheCleanupStageCallsIt) {
  // std::get throws if the readiness is not LocalUnavailable, so an unexpected ready result fails
  // the test and is not read as some kind.
  auto missing = [](const velto_core::cleanup::LocalCleanupReadiness& r) {
    return std::get<velto_core::cleanup::LocalUnavailable>(r).kind;
  };
  // Two cases are kept apart: with chosen_model not set at all the kind is RuntimeMissing, while a
  // chooser that returns no model gives ModelMissing.
  EXPECT_EQ(missing(resolve_local_cleanup_runtime_job(*service, "small")), velto_core::cleanup::CleanupFailureKind::RuntimeMissing)
      << "no model table yet";
  service->chosen_model = [] { return std::optional<LocalModelEntry>(); };
  EXPECT_EQ(missing(resolve_local_cleanup_runtime_job(*service, "small")), velto_core::cleanup::CleanupFailureKind::ModelMissing);

  std::filesystem::create_directories(dir.path() / "llama-runtime");
  std::ofstream(dir.path() / "llama-runtime" / "llama-server") << "not a server";
  service->chosen_model = [] { return std::optional(entry("small")); };
  service->terms = [] { return std::vector<std::string>{"Velto"}; };
  // Fills the slot the way a prewarm does, so the job below has an existing runtime to find.
  auto prewarmed = ensure_local_cleanup_runtime(*service, entry("small"));
  ASSERT_TRUE(prewarmed);
  auto readiness = resolve_local_cleanup_runtime_job(*service, "small");
  const auto* ready = std::get_if<velto_core::cleanup::LocalReady>(&readiness);
  ASSERT_TRUE(ready);
  // With two objects, what the prewarm had warmed would not be what the run uses.
  EXPECT_EQ(ready->runtime.get(), prewarmed->get()) << "one runtime object for prewarm and the run";
  EXPECT_EQ(ready->runtime->status_model_id(), "small");

  velto_base::async::Runtime async(1, 2);
  velto_core::cleanup::LocalCleanup cleanup(readiness, std::chrono::milliseconds(4000));
  auto outcome = async.block_on(cleanup.clean({"hello there", std::string("trace-1")}));
  // A failed cleanup costs only the attempt: the input comes back unchanged, and the one recorded
  // attempt carries the verify hook's failure as artifact_corrupt.
  EXPECT_EQ(outcome.text, "hello there");
  ASSERT_EQ(outcome.attempts.size(), 1u);
  EXPECT_EQ(std::get<velto_core::cleanup::AttemptFailed>(outcome.attempts[0].result).error, "artifact_corrupt");
}

}  // namespace
}  // namespace velto_app_lib::hotkey
