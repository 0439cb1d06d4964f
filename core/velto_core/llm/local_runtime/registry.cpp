/*
 * Keeps the on-disk list of started model servers: it reads and checks the JSON registry, and adds
 * or removes a record by rewriting the list. Both changes follow the same path, which is to take
 * the lock, read, edit and persist. Reading is all or nothing: a file that fails any check yields
 * an empty registry, so callers get no error to handle.
 */
#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/sync/mutex.hpp"

#include <mutex>

#include "velto_core/llm/local_runtime/registry_files.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::local_runtime {
namespace fs = std::filesystem;
using namespace registry_files;

namespace registry_files {

// A failed read and an oversized file look the same to the caller: no text.
std::optional<std::string> read_text(const fs::path& path) {
  // The registry and a claim hold a few servers' pids and ports; a file past this is no
  // record of ours and reads as none.
  constexpr std::size_t kMaxRecordBytes = 1u << 20;
  auto read = velto_base::files::read_whole_file(path, kMaxRecordBytes);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace registry_files

namespace {

// Guards the registry file, not a member: one reader or writer of it at a time.
velto_base::sync::Mutex& registry_lock() {
  // One mutex serves the whole process, whatever folder is used; it is created on first use, and
  // the language makes that initialisation thread-safe.
  static velto_base::sync::Mutex m;
  return m;
}

namespace json = velto_base::json;

// Any key given twice in one object makes the document unreadable.
bool has_duplicate_keys(const json::Value& v) {
  // Arrays are searched as well, so a repeated "pid" inside one record of "entries" is found.
  if (v.is_array()) {
    for (const auto& item : v.items()) {
      if (has_duplicate_keys(item)) return true;
    }
  }
  if (!v.is_object()) return false;
  const auto members = v.members();
  // Each key is compared with those before it. That is quadratic, which the size cap on the file
  // keeps bounded.
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (members[k].key == members[i].key) return true;
    }
    if (has_duplicate_keys(members[i].value)) return true;
  }
  return false;
}

// Accepts null, so a lookup that found nothing can be passed straight in.
bool is_unsigned(const json::Value* v) { return v && v->kind() == json::Value::Kind::Unsigned; }

// `error` is written only when nothing is returned.
std::optional<SidecarRecord> read_record(const json::Value& j, std::string& error) {
  if (!j.is_object()) {
    error = "a record is not an object";
    return std::nullopt;
  }
  const auto* pid = j.find("pid");
  const auto* exe = j.find("exe");
  const auto* at = j.find("spawned_at_ms");
  if (!pid || !exe || !at) {
    error = "a record lacks pid, exe or spawned_at_ms";
    return std::nullopt;
  }
  // The range is checked before the narrowing cast below, which would otherwise turn a pid of
  // 4294967296 into 0.
  if (!is_unsigned(pid) || pid->as_unsigned() > UINT32_MAX || !exe->is_string() || !is_unsigned(at)) {
    error = "a record has a value of the wrong type";
    return std::nullopt;
  }
  SidecarRecord r;
  r.pid = static_cast<std::uint32_t>(pid->as_unsigned());
  r.exe = exe->as_string();
  r.spawned_at_ms = at->as_unsigned();
  // A missing port and an explicit null are both allowed and leave r.port as constructed. A port
  // that is present but invalid, such as 70000, rejects the record.
  if (const auto* port = j.find("port"); port && !port->is_null()) {
    if (!is_unsigned(port) || port->as_unsigned() > 65535) {
      error = "a record's port is not a port";
      return std::nullopt;
    }
    r.port = static_cast<std::uint16_t>(port->as_unsigned());
  }
  return r;
}

}  // namespace

// Takes no lock itself: the register and deregister functions call it while already holding
// registry_lock().
SidecarRegistry read_sidecar_registry(const fs::path& folder) {
  const fs::path path = registry_path(folder);
  auto text = read_text(path);
  // Missing text and invalid UTF-8 give an empty registry without a warning; the failures further
  // down are logged.
  if (!text || !velto_base::text::is_valid_utf8(*text)) return {};
  auto unreadable = [&](const std::string& error) {
    velto_base::logging::warn(kGuardTarget, "local-LLM sidecar registry is unreadable; continuing with no records",
                  {{"path", path.string()}, {"error", error}});
    return SidecarRegistry{};
  };
  auto doc = json::parse(*text);
  if (!doc) return unreadable(doc.error().text());
  if (has_duplicate_keys(*doc)) return unreadable("a key is given twice");
  if (!doc->is_object()) return unreadable("the registry is not an object");
  SidecarRegistry registry;
  const auto* entries = doc->find("entries");
  if (!entries) return registry;
  if (!entries->is_array()) return unreadable("entries is not an array");
  // One bad record rejects the whole file: if the third of three is malformed, the two good ones
  // are dropped as well.
  for (const auto& e : entries->items()) {
    std::string error;
    auto record = read_record(e, error);
    if (!record) return unreadable(error);
    registry.entries.push_back(std::move(*record));
  }
  return registry;
}

void register_sidecar_record(const fs::path& folder, const SidecarRecord& record) {
  // Held across read, edit and write; otherwise two threads could read the same list and the later
  // write would lose the other's record.
  velto_base::sync::LockGuard lock(registry_lock());
  auto registry = read_sidecar_registry(folder);
  // The system can reuse a pid, so an older record with the same one is replaced, not kept beside
  // the new one.
  std::erase_if(registry.entries, [&](const SidecarRecord& r) { return r.pid == record.pid; });
  registry.entries.push_back(record);
  persist_sidecar_registry(folder, registry.entries);
}

void deregister_sidecar_record(const fs::path& folder, std::uint32_t pid) {
  velto_base::sync::LockGuard lock(registry_lock());
  auto registry = read_sidecar_registry(folder);
  // The file is rewritten only if something was removed; an unknown pid leaves it untouched.
  if (std::erase_if(registry.entries, [&](const SidecarRecord& r) { return r.pid == pid; }) > 0) {
    persist_sidecar_registry(folder, registry.entries);
  }
}

}  // namespace velto_core::llm::local_runtime
