/*
 * Writes the files that a later run reads to find leftover servers: the registry as one JSON
 * document, and one small text claim per spawn. Both go through the same durable write, which
 * fills a temporary file, syncs it and renames it into place, so a reader meets a complete old or
 * new file. Failures are logged here and do not reach the caller as errors; only a claim that
 * could not be created shows, as an empty result.
 */
#include "velto_core/llm/local_runtime/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_core/llm/local_runtime/registry_files.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::local_runtime {
namespace fs = std::filesystem;
using namespace registry_files;

namespace registry_files {

// The order carries the guarantee: write all bytes, sync the file, rename it, then sync the
// folder.
bool write_durably(const fs::path& path, const std::string& bytes, std::string& error) {
  const fs::path tmp = path.string() + ".tmp";
  // The temporary file sits beside the target, because a rename is atomic only within one
  // filesystem. O_TRUNC drops what an interrupted write may have left there.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::system_category().message(errno);
    return false;
  }
  std::size_t done = 0;
  // One write may take only part of the bytes, so the loop goes on from where it stopped.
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
  // Must come before the rename; otherwise a crash could leave the final name on content that
  // never reached the disk.
  if (::fsync(fd) != 0) {
    // The message is taken before close, which may change errno.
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

}  // namespace registry_files

// Rewrites the whole file from the given records, so a record left out of the list is gone
// afterwards.
void persist_sidecar_registry(const fs::path& folder, const std::vector<SidecarRecord>& records) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The ordered variant keeps keys in insertion order; the plain one would sort them and change
  // the file's text.
  nlohmann::ordered_json doc;
  doc["entries"] = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    const std::string exe = r.exe.string();
    // dump throws on invalid UTF-8, so the path is checked first. One such path cancels the whole
    // write, and the old file stays as it was.
    if (!velto_base::text::is_valid_utf8(exe)) {
      velto_base::logging::warn(kGuardTarget, "could not serialize the sidecar registry",
                    {{"error", "path contains invalid UTF-8 characters"}});
      return;
    }
    nlohmann::ordered_json record;
    record["pid"] = r.pid;
    // A port not yet known is stored as null, so the key is present in each record.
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

std::optional<fs::path> create_spawn_claim(const fs::path& folder, const fs::path& exe, std::uint64_t unix_ms) {
  const fs::path claims = folder / "sidecar-claims";
  std::error_code ec;
  fs::create_directories(claims, ec);
  // The generated name gives each spawn its own file, so starts in progress do not overwrite each
  // other's claims.
  const fs::path claim = claims / (velto_base::random::new_ulid(unix_ms) + ".claim");
  std::string error;
  // A folder that could not be created skips the write and shares the warning below, with its own
  // reason.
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

// Replaces the whole claim, which is why the executable is passed again. A crash during the write
// leaves either the claim without a pid or the one with it.
void add_pid_to_claim(const fs::path& claim, const fs::path& exe, std::uint32_t pid) {
  std::string error;
  if (!write_durably(claim, exe.string() + "\n" + std::to_string(pid) + "\n", error)) {
    velto_base::logging::warn(kGuardTarget, "could not write the process id into a local-LLM sidecar spawn claim",
                  {{"path", claim.string()}, {"error", error}});
  }
}

void remove_spawn_claim(const fs::path& claim) {
  // With an error code, remove does not throw on a filesystem error, and a claim already gone is
  // no error.
  std::error_code ec;
  fs::remove(claim, ec);
}

}  // namespace velto_core::llm::local_runtime
