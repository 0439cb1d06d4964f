#include "velto_core/llm/local_runtime/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::local_runtime {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGuardTarget = "velto_core::llm::local_runtime::guard";

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

fs::path registry_path(const fs::path& folder) { return folder / "sidecars.json"; }

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Any key given twice in one object makes the document unreadable.
bool has_duplicate_keys(const std::string& text) {
  bool duplicate = false;
  std::vector<std::vector<std::string>> seen;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    if (event == E::key && !seen.empty()) {
      const auto key = parsed.get<std::string>();
      for (const auto& k : seen.back()) duplicate |= k == key;
      seen.back().push_back(key);
    }
    return true;
  };
  try {
    const auto parsed = nlohmann::json::parse(text, callback);
    (void)parsed;
  } catch (const nlohmann::json::exception&) {
    return false;  // reported by the strict parse
  }
  return duplicate;
}

std::optional<SidecarRecord> read_record(const nlohmann::json& j, std::string& error) {
  if (!j.is_object()) {
    error = "a record is not an object";
    return std::nullopt;
  }
  auto pid = j.find("pid");
  auto exe = j.find("exe");
  auto at = j.find("spawned_at_ms");
  if (pid == j.end() || exe == j.end() || at == j.end()) {
    error = "a record lacks pid, exe or spawned_at_ms";
    return std::nullopt;
  }
  if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > UINT32_MAX || !exe->is_string() ||
      !at->is_number_unsigned()) {
    error = "a record has a value of the wrong type";
    return std::nullopt;
  }
  SidecarRecord r;
  r.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  r.exe = exe->get<std::string>();
  r.spawned_at_ms = at->get<std::uint64_t>();
  if (auto port = j.find("port"); port != j.end() && !port->is_null()) {
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) {
      error = "a record's port is not a port";
      return std::nullopt;
    }
    r.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  return r;
}

bool write_durably(const fs::path& path, const std::string& bytes, std::string& error) {
  const fs::path tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::system_category().message(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::system_category().message(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    error = std::system_category().message(errno);
    ::close(fd);
    return false;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = std::system_category().message(errno);
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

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

SidecarRegistry read_sidecar_registry(const fs::path& folder) {
  const fs::path path = registry_path(folder);
  auto text = read_text(path);
  if (!text || !velto_base::text::is_valid_utf8(*text)) return {};
  auto unreadable = [&](const std::string& error) {
    velto_base::logging::warn(kGuardTarget, "local-LLM sidecar registry is unreadable; continuing with no records",
                  {{"path", path.string()}, {"error", error}});
    return SidecarRegistry{};
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return unreadable(e.what());
  }
  if (has_duplicate_keys(*text)) return unreadable("a key is given twice");
  if (!doc.is_object()) return unreadable("the registry is not an object");
  SidecarRegistry registry;
  auto entries = doc.find("entries");
  if (entries == doc.end()) return registry;
  if (!entries->is_array()) return unreadable("entries is not an array");
  for (const auto& e : *entries) {
    std::string error;
    auto record = read_record(e, error);
    if (!record) return unreadable(error);
    registry.entries.push_back(std::move(*record));
  }
  return registry;
}

void persist_sidecar_registry(const fs::path& folder, const std::vector<SidecarRecord>& records) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  nlohmann::ordered_json doc;
  doc["entries"] = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    const std::string exe = r.exe.string();
    if (!velto_base::text::is_valid_utf8(exe)) {
      velto_base::logging::warn(kGuardTarget, "could not serialize the sidecar registry",
                    {{"error", "path contains invalid UTF-8 characters"}});
      return;
    }
    nlohmann::ordered_json record;
    record["pid"] = r.pid;
    record["port"] = r.port ? nlohmann::ordered_json(*r.port) : nlohmann::ordered_json(nullptr);
    record["exe"] = exe;
    record["spawned_at_ms"] = r.spawned_at_ms;
    doc["entries"].push_back(std::move(record));
  }
  std::string error;
  if (!write_durably(registry_path(folder), doc.dump(2), error)) {
    velto_base::logging::warn(kGuardTarget, "could not persist the local-LLM sidecar registry",
                  {{"path", registry_path(folder).string()}, {"error", error}});
  }
}

void register_sidecar_record(const fs::path& folder, const SidecarRecord& record) {
  std::lock_guard lock(registry_lock());
  auto registry = read_sidecar_registry(folder);
  std::erase_if(registry.entries, [&](const SidecarRecord& r) { return r.pid == record.pid; });
  registry.entries.push_back(record);
  persist_sidecar_registry(folder, registry.entries);
}

void deregister_sidecar_record(const fs::path& folder, std::uint32_t pid) {
  std::lock_guard lock(registry_lock());
  auto registry = read_sidecar_registry(folder);
  if (std::erase_if(registry.entries, [&](const SidecarRecord& r) { return r.pid == pid; }) > 0) {
    persist_sidecar_registry(folder, registry.entries);
  }
}

std::optional<fs::path> create_spawn_claim(const fs::path& folder, const fs::path& exe, std::uint64_t unix_ms) {
  const fs::path claims = folder / "sidecar-claims";
  std::error_code ec;
  fs::create_directories(claims, ec);
  const fs::path claim = claims / (new_ulid(unix_ms) + ".claim");
  std::string error;
  if (ec) {
    error = ec.message();
  } else if (write_durably(claim, exe.string() + "\n", error)) {
    return claim;
  }
  velto_base::logging::warn(kGuardTarget,
                "could not open a local-LLM sidecar spawn claim; a crash during this spawn would leave an unsweepable "
                "process",
                {{"path", claim.string()}, {"error", error}});
  return std::nullopt;
}

void add_pid_to_claim(const fs::path& claim, const fs::path& exe, std::uint32_t pid) {
  std::string error;
  if (!write_durably(claim, exe.string() + "\n" + std::to_string(pid) + "\n", error)) {
    velto_base::logging::warn(kGuardTarget, "could not write the process id into a local-LLM sidecar spawn claim",
                  {{"path", claim.string()}, {"error", error}});
  }
}

void remove_spawn_claim(const fs::path& claim) {
  std::error_code ec;
  fs::remove(claim, ec);
}

SweepReport sweep_orphaned_sidecars(const fs::path& folder, const std::optional<fs::path>& located_exe,
                                    velto_platform::child_process::ProcessSpawner& processes) {
  SweepReport report;
  const auto registry = read_sidecar_registry(folder);
  report.examined = registry.entries.size();
  for (const auto& r : registry.entries) reap(r.pid, r.exe, r.port, located_exe, processes, report);
  if (!registry.entries.empty()) persist_sidecar_registry(folder, {});

  std::error_code ec;
  fs::directory_iterator it(folder / "sidecar-claims", ec);
  if (ec) return report;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "claim") continue;
    ++report.examined;
    auto text = read_text(path);
    if (!text || !velto_base::text::is_valid_utf8(*text)) {
      ++report.stale;
      remove_spawn_claim(path);
      continue;
    }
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
