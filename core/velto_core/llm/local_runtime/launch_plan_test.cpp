/*
 * Checks how the launch settings for the local model server become an argument list and an
 * environment, and when two sets of settings count as the same plan. The tests on plans start from
 * the `entry` helper and sidecar_launch_settings, then inspect the plan, sidecar_argv or
 * sidecar_command. The expected vectors are compared whole, so the order of arguments and
 * variables is part of what is pinned here.
 */
#include "velto_core/llm/local_runtime/launch_plan.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace velto_core::llm::local_runtime {
namespace {

LocalModelEntry entry(bool lazy) {
  LocalModelEntry e;
  e.model_id = "glimra-0-8b-q4-k-m";
  e.lazy_mode = lazy;
  return e;
}

// `from` must not exceed a.size(); the cast gives the signed offset that iterator arithmetic
// takes.
std::vector<std::string> tail(const std::vector<std::string>& a, std::size_t from) { return {a.begin() + static_cast<long>(from), a.end()}; }

TEST(LaunchPlan, SettingsAndArguments) {
  // The last argument steers the thread count without being copied: 12 comes out as 6, 4 stays 4,
  // and 0 is raised to 1.
  EXPECT_EQ(sidecar_launch_settings(entry(false), "s", "m", LocalBackend::Cpu, ContextTier::Ctx4k, 12).threads, 6u);
  EXPECT_EQ(sidecar_launch_settings(entry(false), "s", "m", LocalBackend::Cpu, ContextTier::Ctx4k, 4).threads, 4u);
  EXPECT_EQ(sidecar_launch_settings(entry(false), "s", "m", LocalBackend::Cpu, ContextTier::Ctx4k, 0).threads, 1u);

  // The list stops at the --n-gpu-layers flag on purpose: its value depends on the backend, so it
  // is the first element of each case's `rest`.
  const std::vector<std::string> head = {"--model", "/models/m.gguf", "--alias", "glimra-0-8b-q4-k-m", "--host",
                                         "127.0.0.1", "--port", "0", "--ctx-size", "4096", "--cache-type-k", "q8_0",
                                         "--cache-type-v", "q8_0", "--flash-attn", "on", "--cache-ram", "512",
                                         "--threads", "4", "--n-gpu-layers"};
  // The CPU case asks for lazy mode and still expects no --lazy-mode flag, while CUDA with the
  // same setting expects it. The CPU case also has 0 GPU layers and no --poll pair.
  struct Case {
    LocalBackend backend;
    bool lazy;
    std::vector<std::string> rest;
  } cases[] = {
      {LocalBackend::Cpu, true, {"0", "--reasoning", "off", "--parallel", "1", "--log-verbosity", "3", "--no-webui"}},
      {LocalBackend::Vulkan, false, {"99", "--poll", "0", "--reasoning", "off", "--parallel", "1", "--log-verbosity", "3", "--no-webui"}},
      {LocalBackend::Cuda, true, {"99", "--lazy-mode", "on", "--poll", "0", "--reasoning", "off", "--parallel", "1", "--log-verbosity", "3", "--no-webui"}},
  };
  for (const auto& c : cases) {
    auto plan = sidecar_launch_settings(entry(c.lazy), "/rt/llama-server", "/models/m.gguf", c.backend, ContextTier::Ctx4k, 4);
    auto argv = sidecar_argv(plan, 4096);
    // This has to be an ASSERT: with a shorter argv the iterator range below would run past the
    // end.
    ASSERT_GE(argv.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(tail(argv, head.size()), c.rest);
  }
  auto plan = sidecar_launch_settings(entry(false), "s", "m", LocalBackend::Cpu, ContextTier::Ctx16k, 4);
  // Index 9 is the value after --ctx-size, as in `head` above. The 16k tier gives 16384 until
  // ctx_override is set, and then 12000 wins over the tier.
  EXPECT_EQ(sidecar_command(plan, "k", {}).args[9], "16384");
  plan.ctx_override = 12000;
  EXPECT_EQ(sidecar_command(plan, "k", {}).args[9], "12000");
}

TEST(LaunchPlan, EqualityAndTiers) {
  // The doubled slash and the "/./" are deliberate: plans whose paths differ only in such spelling
  // must compare equal, while an alias that differs only in letter case must not.
  auto a = sidecar_launch_settings(entry(false), "/rt//llama-server", "/m/./x.gguf", LocalBackend::Cpu, ContextTier::Ctx4k, 4);
  auto b = a;
  b.server_exe = "/rt/llama-server";
  b.model_file = "/m/x.gguf";
  EXPECT_TRUE(same_plan(a, b));
  b.alias = "GLIMRA-0-8b-q4-k-m";
  EXPECT_FALSE(same_plan(a, b));
  b = a;
  b.ctx_tier = ContextTier::Ctx16k;
  EXPECT_FALSE(same_plan(a, b));
  EXPECT_EQ(tier_of_caller_mode(0), ContextTier::Ctx4k);
  EXPECT_EQ(tier_of_caller_mode(2), ContextTier::Ctx16k);
}

TEST(LaunchPlan, EnvironmentKeepsProviderKeysAway) {
  auto plan = sidecar_launch_settings(entry(false), "s", "m", LocalBackend::Cpu, ContextTier::Ctx4k, 4);
  auto c = sidecar_command(plan, "loop-key",
                           {"PATH=/usr/bin", "HOME=/home/u", "LANG=C.UTF-8", "LC_ALL=C", "VK_ICD_FILENAMES=/x",
                            "OPENAI_API_KEY=sk-secret", "ANTHROPIC_API_KEY=a", "LLAMA_API_KEY=stale", "SOMETHING=1"});
  // Provider keys and the unknown SOMETHING are dropped, the kept variables stay in input order,
  // and the stale LLAMA_API_KEY gives way to the key passed in, placed last.
  std::vector<std::pair<std::string, std::string>> want = {{"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"LANG", "C.UTF-8"},
                                                           {"LC_ALL", "C"}, {"VK_ICD_FILENAMES", "/x"},
                                                           {"LLAMA_API_KEY", "loop-key"}};
  EXPECT_EQ(c.env, want);
}

TEST(LaunchPlan, LoopbackKeys) {
  const auto k1 = new_loopback_key();
  const auto k2 = new_loopback_key();
  // With the 32-symbol alphabet below, which leaves out I, L, O and U, 26 characters can carry 130
  // bits.
  EXPECT_EQ(k1.size(), 26u);
  EXPECT_NE(k1, k2);
  EXPECT_TRUE(std::all_of(k1.begin(), k1.end(), [](char c) { return std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c) != std::string_view::npos; }));
}

}  // namespace
}  // namespace velto_core::llm::local_runtime
