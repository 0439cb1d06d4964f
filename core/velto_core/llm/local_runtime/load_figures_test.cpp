/*
 * Feeds sample text to the log-line reader, the speed-check key, the load accounting and the
 * device-listing parser, and checks the figures that come out. The log test keeps one LoadFigures
 * through all its lines, so each step depends on what the earlier ones stored. The other tests
 * build their figures and probes by hand.
 */
#include "velto_core/llm/local_runtime/load_figures.hpp"

#include <gtest/gtest.h>

#include "velto_core/llm/local_runtime/backend_probe.hpp"
#include "velto_core/llm/local_runtime/spawn.hpp"

namespace velto_core::llm::local_runtime {
namespace {

TEST(LoadFigures, Patterns) {
  LoadFigures f;
  note_sidecar_log_line(f, "   model buffer size =   12.00 MiB offloaded 1/2");  // no name: nothing, and done
  EXPECT_FALSE(f.layers);
  EXPECT_TRUE(f.buffers.empty());
  note_sidecar_log_line(f, "load_tensors:   CPU_Mapped model buffer size =   100.40 MiB");
  // The same name again replaces the size; the two are not added up.
  note_sidecar_log_line(f, "load_tensors:   CPU_Mapped model buffer size =   20.20 MiB");
  ASSERT_EQ(f.buffers.size(), 1u);
  EXPECT_DOUBLE_EQ(f.buffers[0].size_mib, 20.20);
  // CPU_Mapped already holds one of the 64 places, so B0 to B62 fill the rest and B63 to B69 are
  // dropped.
  for (int i = 0; i < 70; ++i) note_sidecar_log_line(f, "load_tensors: B" + std::to_string(i) + " model buffer size = 1 MiB");
  EXPECT_EQ(f.buffers.size(), 64u);
  // A full list still takes new values for names it knows.
  note_sidecar_log_line(f, "load_tensors: CPU_Mapped model buffer size = 7 MiB");
  EXPECT_DOUBLE_EQ(f.buffers[0].size_mib, 7);

  // The minus sign makes the unsigned parse fail, and the line has no " - " either, so nothing is
  // stored.
  note_sidecar_log_line(f, "load_tensors: offloaded -1/33 layers");
  EXPECT_FALSE(f.layers);
  note_sidecar_log_line(f, "load_tensors: offloaded +5/33 layers");
  EXPECT_EQ(f.layers, (std::pair<std::uint32_t, std::uint32_t>{5, 33}));
  // No slash: tried as a device line next.
  note_sidecar_log_line(f, "load_tensors: offloaded 33 layers - GPU0 : Big Card (rev (a)) (8176 MiB, 7000 MiB free)");
  ASSERT_EQ(f.devices.size(), 1u);
  EXPECT_EQ(f.devices[0].name, "GPU0");
  EXPECT_EQ(f.devices[0].description, "Big Card (rev (a))");
  EXPECT_EQ(f.devices[0].free_mib, 7000u);
  note_sidecar_log_line(f, "common_param: - GPU1 : Card (8176 MiB)");  // no comma after the last " ("
  EXPECT_EQ(f.devices.size(), 1u);
}

TEST(LoadFigures, SpeedKeyAndSizes) {
  ModelTableEntry small{{.model_id = "s"}, 2};
  ModelTableEntry other = small;
  other.prompt_version = 4;
  BackendProbe cpu;
  BackendProbe gpu{"Card", LocalBackend::Vulkan, 8176};
  auto k = speed_check_key(small, gpu);
  // Prompt code 2 maps to the id "cleanup/v3", and the runtime falls back to the pinned build tag
  // because the call names none.
  EXPECT_EQ(k, (SpeedCheckKey{"s", "cleanup/v3", LocalBackend::Vulkan, "Card", "b11382"}));
  EXPECT_NE(speed_check_key(other, gpu).prompt, k.prompt);
  EXPECT_NE(speed_check_key(small, cpu), k);
  EXPECT_EQ(local_cleanup_size_options({small, std::nullopt}).size(), 1u);
  auto both = local_cleanup_size_options({small, other});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].first, LocalCleanupSize::Large);
}

TEST(LoadFigures, Placement) {
  LoadFigures f;
  // RAM is 100.4 + 20.2 + 10 = 130.6, reported as 131: GPU0_Host counts as RAM although it carries
  // a device's name, and CPU_REPACK is left out. The private buffer's 2000.5 becomes 2001 on the
  // device.
  f.buffers = {{"CPU", 100.4}, {"CPU_Mapped", 20.2}, {"CPU_REPACK", 300}, {"GPU0_Private", 2000.5}, {"GPU0_Host", 10}};
  f.devices = {{"GPU0", "Card", 7000}};
  LaunchPlan plan;
  plan.alias = "m";
  plan.backend = LocalBackend::Vulkan;
  auto p = account_load(f, plan, 1234);
  EXPECT_EQ(p.ram_mib, 131u);
  EXPECT_EQ(p.device_mib, 2001u);
  EXPECT_EQ(p.device, "Card");
  EXPECT_EQ(p.free_mib, 7000u);
  EXPECT_EQ(p.backend, "vulkan");
  // Two device buffers of equal size give 5, not 10: sizes under different device names are not
  // summed.
  f.buffers = {{"A", 5}, {"B", 5}};
  EXPECT_EQ(account_load(f, plan, 0).device_mib, 5u);
  // With nothing but the ignored buffer, both figures stay unset instead of becoming 0.
  f.buffers = {{"CPU_REPACK", 300}};
  auto none = account_load(f, plan, 0);
  EXPECT_FALSE(none.ram_mib);
  EXPECT_FALSE(none.device_mib);
}

TEST(BackendProbe, Listing) {
  // The cases pin these rules: lines with an unknown prefix such as SYCL0 are skipped, prefixes
  // match in either letter case, and a number must stand directly between prefix and colon. The
  // total is the first figure in the brackets, 8176 and not the free 7000; brackets without a
  // figure stay part of the name.
  struct Case {
    const char* text;
    BackendProbe probe;
  } cases[] = {
      {"Available devices:\n", {}},
      {"SYCL0: Other (1 MiB)\n  Vulkan0: Standin Graphics (8176 MiB, 7000 MiB free)\n", {"Standin Graphics", LocalBackend::Vulkan, 8176}},
      {"CUDA0: Card\r\n", {"Card", LocalBackend::Cuda, std::nullopt}},
      {"rocm1: R (16384 MiB)\n", {"R", LocalBackend::Rocm, 16384}},
      {"HIP0: H (no figure)\n", {"H (no figure)", LocalBackend::Rocm, std::nullopt}},
      {"mtl0: M\n", {"M", LocalBackend::Metal, std::nullopt}},
      {"Vulkan: no digits\nVulkan0x: letter after\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_listing(c.text), c.probe) << c.text;
}

}  // namespace
}  // namespace velto_core::llm::local_runtime
