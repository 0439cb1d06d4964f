#include "velto_core/llm/local_runtime/registry.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "velto_core/llm/local_runtime/registry_files.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::local_runtime {
namespace fs = std::filesystem;
using namespace registry_files;

namespace registry_files {

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace registry_files

namespace {

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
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

}  // namespace velto_core::llm::local_runtime
