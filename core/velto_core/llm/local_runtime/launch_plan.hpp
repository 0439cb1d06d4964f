#pragma once
// Everything that decides how one local model server process is started, and the command
// line and environment it is started with.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/llm/local_model.hpp"

namespace velto_core::llm::local_runtime {

enum class ContextTier : std::uint8_t { Ctx4k, Ctx8k, Ctx16k };
std::uint32_t context_tokens(ContextTier tier);
// The dictation side's caller mode: 0 asks for the 4k tier, 2 for the 16k tier, 1 for 8k.
ContextTier tier_of_caller_mode(std::uint8_t mode);

enum class LocalBackend : std::uint8_t { Cpu, Vulkan, Metal, Cuda, Rocm };
std::string_view backend_name(LocalBackend backend);

struct LaunchPlan {
  std::filesystem::path server_exe;
  std::filesystem::path model_file;
  std::string alias;
  std::optional<std::uint32_t> ctx_override;
  std::uint32_t threads = 1;
  bool lazy_mode = false;
  ContextTier ctx_tier = ContextTier::Ctx4k;
  LocalBackend backend = LocalBackend::Cpu;
};

// Paths compare component by component; every other field by value.
bool same_plan(const LaunchPlan& a, const LaunchPlan& b);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `logical_processors` is what the system reports (0 when it cannot say).
LaunchPlan sidecar_launch_settings(const LocalModelEntry& entry, std::filesystem::path server_exe,
                                   std::filesystem::path model_file, LocalBackend backend, ContextTier tier,
                                   unsigned logical_processors);

std::vector<std::string> sidecar_argv(const LaunchPlan& plan, std::uint32_t ctx_size);

struct SidecarCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// Variables of our environment the server gets besides LLAMA_API_KEY: the search path, the
// home folder, the locale and the graphics drivers' own. Provider keys and everything else of
// ours stay with us.
bool passed_to_server(std::string_view name);

// `environment` is our own environment as NAME=value texts.
SidecarCommand sidecar_command(const LaunchPlan& plan, std::string_view loopback_key,
                               const std::vector<std::string>& environment);
// Our process environment as NAME=value texts.
std::vector<std::string> current_environment();

// A fresh loopback key: 128 bits from the kernel's random source, as 26 Crockford base-32 characters.
std::string new_loopback_key();

}  // namespace velto_core::llm::local_runtime
