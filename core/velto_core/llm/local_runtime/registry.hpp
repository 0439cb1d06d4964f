#pragma once
// The records that let the next run find a local model server left behind by a crash: the
// registry "sidecars.json" of started servers, one spawn claim per start in progress, and the
// sweep that kills what they name, but only when it still runs the located server executable.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velto_platform/child_process/child_process.hpp"

namespace velto_core::llm::local_runtime {

struct SidecarRecord {
  std::uint32_t pid = 0;
  std::optional<std::uint16_t> port;
  std::filesystem::path exe;
  std::uint64_t spawned_at_ms = 0;
  friend bool operator==(const SidecarRecord&, const SidecarRecord&) = default;
};

struct SidecarRegistry {
  std::vector<SidecarRecord> entries;
};

// Empty when the file is missing or unreadable (an unreadable file is logged).
SidecarRegistry read_sidecar_registry(const std::filesystem::path& folder);
// Written through a temporary file that is flushed to disk and renamed over the old one, so a
// crash leaves either the old registry or the new one. Failures are logged.
void persist_sidecar_registry(const std::filesystem::path& folder, const std::vector<SidecarRecord>& records);
// Under one process-wide lock: replaces any record of the same pid, placing the new one last.
void register_sidecar_record(const std::filesystem::path& folder, const SidecarRecord& record);
void deregister_sidecar_record(const std::filesystem::path& folder, std::uint32_t pid);

// A claim names the executable before the spawn and gains the pid right after it.
std::optional<std::filesystem::path> create_spawn_claim(const std::filesystem::path& folder,
                                                        const std::filesystem::path& exe, std::uint64_t unix_ms);
void add_pid_to_claim(const std::filesystem::path& claim, const std::filesystem::path& exe, std::uint32_t pid);
void remove_spawn_claim(const std::filesystem::path& claim);

struct SweepReport {
  std::uint64_t examined = 0;
  std::uint64_t killed = 0;
  std::uint64_t stale = 0;
  std::uint64_t pidless_claims = 0;
  friend bool operator==(const SweepReport&, const SweepReport&) = default;
};

// `located_exe` is the server executable this run located; a recorded process is killed only
// while it runs that executable, whatever path its record names. Without one nothing is killed.
SweepReport sweep_orphaned_sidecars(const std::filesystem::path& folder,
                                    const std::optional<std::filesystem::path>& located_exe,
                                    velto_platform::child_process::ProcessSpawner& processes);

}  // namespace velto_core::llm::local_runtime
