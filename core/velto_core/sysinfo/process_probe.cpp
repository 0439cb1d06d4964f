/*
 * Filters a process list down to a program's descendants by name, and passes probe calls on to the
 * shared sampler. For each entry the name is compared first, and the walk up the parent table runs
 * only for those that match. The sampler's web view listing calls this filter, and the probe calls
 * that listing in turn.
 */
#include "velto_core/sysinfo/process_probe.hpp"

namespace velto_core::sysinfo {
namespace {

// Bounds the walk, which would otherwise never end on a table whose parent links form a loop.
constexpr int kMaxGenerations = 32;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Compares after each step up, so the ancestor needs no entry of its own in the table. An id
// without an entry, or without a parent, ends the walk as no descendant.
bool descends_from(std::uint32_t pid, const ParentTable& parents, std::uint32_t ancestor) {
  std::uint32_t current = pid;
  for (int step = 0; step < kMaxGenerations; ++step) {
    auto it = parents.find(current);
    if (it == parents.end() || !it->second) return false;
    current = *it->second;
    if (current == ancestor) return true;
  }
  return false;
}

}  // namespace

std::vector<std::uint32_t> named_descendant_pids(std::span<const velto_platform::process::ProcessEntry> processes,
                                                 std::span<const std::string_view> names, const ParentTable& parents,
                                                 std::uint32_t ancestor) {
  std::vector<std::uint32_t> out;
  // With no parent links no chain can reach the ancestor, so the names need not be compared.
  if (parents.empty()) return out;
  for (const auto& p : processes) {
    if (p.pid == ancestor) continue;
    bool named = false;
    for (auto n : names) named = named || ascii_iequals(p.name, n);
    if (named && descends_from(p.pid, parents, ancestor)) out.push_back(p.pid);
  }
  return out;
}

std::optional<ProcessSample> SystemProcessProbe::sample_self() {
  return sampler_->sample_process_resources(sampler_->info().current_pid());
}

std::optional<ProcessSample> SystemProcessProbe::sample_pid(std::uint32_t pid) {
  return sampler_->sample_process_resources(pid);
}

std::vector<WebviewCpuSample> SystemProcessProbe::webview_cpu_samples() { return sampler_->webview_cpu_samples(); }

}  // namespace velto_core::sysinfo
