/*
 * Turns a model entry and the chosen backend and context tier into a launch plan, and the plan
 * into the program, arguments and environment of one server process. `sidecar_launch_settings`
 * fills the plan, `sidecar_argv` writes the arguments, and `sidecar_command` joins them with a
 * filtered environment and the loopback key. `same_plan` compares two plans field by field.
 * Nothing here starts a process or keeps state between calls.
 */
#include "velto_core/llm/local_runtime/launch_plan.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "velto_base/random/ulid.hpp"

extern char** environ;

namespace velto_core::llm::local_runtime {

std::uint32_t context_tokens(ContextTier tier) {
  switch (tier) {
    case ContextTier::Ctx4k:
      return 4096;
    case ContextTier::Ctx8k:
      return 8192;
    case ContextTier::Ctx16k:
      return 16384;
  }
  // Reached by a value outside the enumerators, which gets the smallest tier.
  return 4096;
}

// An unknown mode falls to the smallest tier: 7 gives 4k, just as 0 does.
ContextTier tier_of_caller_mode(std::uint8_t mode) {
  if (mode == 2) return ContextTier::Ctx16k;
  if (mode == 1) return ContextTier::Ctx8k;
  return ContextTier::Ctx4k;
}

std::string_view backend_name(LocalBackend backend) {
  switch (backend) {
    case LocalBackend::Cpu:
      return "cpu";
    case LocalBackend::Vulkan:
      return "vulkan";
    case LocalBackend::Metal:
      return "metal";
    case LocalBackend::Cuda:
      return "cuda";
    case LocalBackend::Rocm:
      return "rocm";
  }
  return "cpu";
}

// Compares the text of the paths without touching the disk: /opt/a/../srv equals /opt/srv, but a
// symbolic link does not equal its target.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal() || std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
           return x == y;
         });
}

// The override is compared as given, not as the resulting size: a 4k plan with an override of 4096
// differs from one without an override. A field added to LaunchPlan must be added here, or a
// change in it goes unnoticed.
bool same_plan(const LaunchPlan& a, const LaunchPlan& b) {
  return a.threads == b.threads && a.lazy_mode == b.lazy_mode && a.backend == b.backend && a.ctx_tier == b.ctx_tier &&
         a.ctx_override == b.ctx_override && a.alias == b.alias && same_path(a.server_exe, b.server_exe) &&
         same_path(a.model_file, b.model_file);
}

LaunchPlan sidecar_launch_settings(const LocalModelEntry& entry, std::filesystem::path server_exe,
                                   std::filesystem::path model_file, LocalBackend backend, ContextTier tier,
                                   unsigned logical_processors) {
  LaunchPlan plan;
  plan.server_exe = std::move(server_exe);
  plan.model_file = std::move(model_file);
  plan.alias = entry.model_id;
  plan.lazy_mode = entry.lazy_mode;
  plan.backend = backend;
  plan.ctx_tier = tier;
  // Between 1 and 6 threads: an unknown count of 0 gives 1, 4 gives 4 and 16 gives 6.
  plan.threads = logical_processors == 0 ? 1 : std::min(logical_processors, 6u);
  return plan;
}

std::vector<std::string> sidecar_argv(const LaunchPlan& plan, std::uint32_t ctx_size) {
  const bool gpu = plan.backend != LocalBackend::Cpu;
  // The server binds to loopback, and port 0 lets the system pick a free port, so the real port is
  // known only once the server is listening.
  std::vector<std::string> a = {"--model",         plan.model_file.string(),
                                "--alias",         plan.alias,
                                "--host",          "127.0.0.1",
                                "--port",          "0",
                                "--ctx-size",      std::to_string(ctx_size),
                                "--cache-type-k",  "q8_0",
                                "--cache-type-v",  "q8_0",
                                "--flash-attn",    "on",
                                "--cache-ram",     "512",
                                "--threads",       std::to_string(plan.threads),
                                "--n-gpu-layers",  gpu ? "99" : "0"};
  // Lazy mode needs both a GPU backend and the model's own setting; on the CPU the setting has no
  // effect.
  if (gpu && plan.lazy_mode) a.insert(a.end(), {"--lazy-mode", "on"});
  if (gpu) a.insert(a.end(), {"--poll", "0"});
  // Verbosity 3 keeps the load figures and the listening line; 4 would echo every request,
  // that is dictated text, into the server's output.
  a.insert(a.end(), {"--reasoning", "off", "--parallel", "1", "--log-verbosity", "3", "--no-webui"});
  return a;
}

// An allow list: a name that matches nothing is withheld, so a new variable of ours stays private
// until it is added here. Matching is case-sensitive; LC_ALL passes by its prefix, PATHEXT does
// not pass as PATH.
bool passed_to_server(std::string_view name) {
  static constexpr std::string_view kExact[] = {"PATH", "HOME", "LANG", "LANGUAGE", "TMPDIR", "XDG_RUNTIME_DIR",
                                                "DISPLAY", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH"};
  static constexpr std::string_view kPrefixes[] = {"LC_", "VK_", "CUDA_", "NVIDIA_", "__GL", "__NV_", "MESA_",
                                                   "HIP_", "ROCR_", "HSA_", "GGML_"};
  for (auto e : kExact) {
    if (name == e) return true;
  }
  for (auto p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

SidecarCommand sidecar_command(const LaunchPlan& plan, std::string_view loopback_key,
                               const std::vector<std::string>& environment) {
  SidecarCommand c;
  c.program = plan.server_exe;
  // An override replaces the tier's size entirely, whether larger or smaller.
  c.args = sidecar_argv(plan, plan.ctx_override.value_or(context_tokens(plan.ctx_tier)));
  for (const auto& entry : environment) {
    const auto eq = entry.find('=');
    // Skips entries with no "=" or with an empty name. The first "=" splits the rest, so A=b=c has
    // the value b=c.
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = entry.substr(0, eq);
    // An inherited key is dropped even if the allow list should come to match it, so the one
    // appended below is the sole LLAMA_API_KEY.
    if (name == "LLAMA_API_KEY" || !passed_to_server(name)) continue;
    c.env.emplace_back(name, entry.substr(eq + 1));
  }
  c.env.emplace_back("LLAMA_API_KEY", std::string(loopback_key));
  return c;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  // `environ` may be null, for example after clearenv(); the result is then empty.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::string new_loopback_key() {
  // 16 bytes are 128 bits; at 5 bits a character that takes 26 characters.
  std::array<std::uint8_t, 16> bits{};
  velto_base::random::system_random(bits);
  return velto_base::random::crockford_base32(bits);
}

}  // namespace velto_core::llm::local_runtime
