/*
 * Cleans up after earlier sessions by going through two kinds of leftovers, registry entries first
 * and then spawn claim files, and killing the servers they name where those still run. Both kinds
 * pass through the same reaping step, which sorts each into killed or stale. The registry is
 * emptied and each examined claim removed afterwards, whatever the outcome.
 */
#include "velto_core/llm/local_runtime/registry.hpp"

#include <charconv>
#include <sstream>
#include <system_error>

#include "velto_core/llm/local_runtime/registry_files.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::local_runtime {
namespace fs = std::filesystem;
using namespace registry_files;
namespace {

// The whole trimmed text must be one number: "+42" gives 42, while "42x", "-1" and 4294967296, one
// too many for 32 bits, give nothing.
std::optional<std::uint32_t> parse_pid(std::string_view s) {
  s = velto_base::text::trim(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

void reap(std::uint32_t pid, const fs::path& recorded_exe, std::optional<std::uint16_t> port,
          const std::optional<fs::path>& located_exe, velto_platform::child_process::ProcessSpawner& processes,
          SweepReport& report) {
  // A PID alone may by now belong to some other process, so without a located executable to hand
  // over with it nothing is killed.
  if (!located_exe) {
    ++report.stale;
    return;
  }
  using velto_platform::child_process::ReapOutcome;
  if (processes.kill_if_running(pid, *located_exe) != ReapOutcome::Killed) {
    ++report.stale;
    return;
  }
  ++report.killed;
  velto_base::logging::info(kGuardTarget, "reaped a local-LLM sidecar orphaned by a previous session",
                {{"pid", pid}, {"port", port ? std::to_string(*port) : std::string()}, {"exe", recorded_exe.string()}});
}

}  // namespace

SweepReport sweep_orphaned_sidecars(const fs::path& folder, const std::optional<fs::path>& located_exe,
                                    velto_platform::child_process::ProcessSpawner& processes) {
  SweepReport report;
  const auto registry = read_sidecar_registry(folder);
  report.examined = registry.entries.size();
  for (const auto& r : registry.entries) reap(r.pid, r.exe, r.port, located_exe, processes, report);
  // Emptied only after the reaping, so a sweep cut short leaves the entries for the next one.
  if (!registry.entries.empty()) persist_sidecar_registry(folder, {});

  std::error_code ec;
  fs::directory_iterator it(folder / "sidecar-claims", ec);
  // A claims folder that cannot be opened, for example because it does not exist, ends the sweep
  // with the registry's figures.
  if (ec) return report;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A bare ".claim" is skipped, as its only dot is at position 0.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "claim") continue;
    ++report.examined;
    auto text = read_text(path);
    if (!text || !velto_base::text::is_valid_utf8(*text)) {
      ++report.stale;
      remove_spawn_claim(path);
      continue;
    }
    // Line one holds the executable, line two the PID if it was reached.
    std::vector<std::string> lines;
    std::stringstream s(*text);
    for (std::string line; std::getline(s, line);) {
      if (line.ends_with('\r')) line.pop_back();
      lines.push_back(line);
    }
    if (lines.empty() || lines[0].empty()) {
      ++report.stale;
    } else if (auto pid = lines.size() > 1 ? parse_pid(lines[1]) : std::nullopt) {
      reap(*pid, lines[0], std::nullopt, located_exe, processes, report);
    } else {
      // A second line that is no valid number lands here too.
      ++report.pidless_claims;
      velto_base::logging::warn(kGuardTarget,
                    "a local-LLM sidecar spawn claim carries no PID: a previous session died between fork and exec, "
                    "and any process it left cannot be identified safely enough to kill",
                    {{"exe", lines[0]}});
    }
    remove_spawn_claim(path);
  }
  return report;
}

}  // namespace velto_core::llm::local_runtime
