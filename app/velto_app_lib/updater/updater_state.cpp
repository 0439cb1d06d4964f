/*
 * Keeps the updater's state as a small JSON file in the app's data folder. Reading never fails:
 * whatever cannot be read or understood becomes a fresh state. Changes go through
 * modify_updater_state, which reads, changes and writes back under one process-wide lock, so that
 * two changes do not overwrite each other. Writing replaces the file by a rename, which lets
 * load_updater_state read without that lock.
 */
#include "velto_app_lib/updater/updater_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/updater/versions.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::updater {
namespace {
namespace json = velto_base::json;
// These names are the keys in the saved file: after a renaming, values stored under the old key
// are no longer found.
constexpr auto kStateFields = json::Fields{
    json::opt("last_check_unix_secs", &UpdaterState::last_check_unix_secs),
    json::opt("last_check_error", &UpdaterState::last_check_error),
    json::opt("available_version", &UpdaterState::available_version),
    json::opt("available_notes", &UpdaterState::available_notes),
    json::opt("notified_version", &UpdaterState::notified_version),
    json::opt("notified_at_unix_secs", &UpdaterState::notified_at_unix_secs),
    json::opt("reopen_whats_new", &UpdaterState::reopen_whats_new),
    json::opt("seen_notes_version", &UpdaterState::seen_notes_version),
};
}  // namespace
}  // namespace velto_app_lib::updater

VELTO_JSON_RECORD(velto_app_lib::updater::UpdaterState, "struct UpdaterState", velto_app_lib::updater::kStateFields)

namespace velto_app_lib::updater {

// Text that does not parse, or a field that does not fit, drops the whole state, not just the bad
// part.
UpdaterState updater_state_from_text(std::string_view text) {
  auto doc = velto_base::json::parse(text);
  // Only an object: the record layer's positional form is not a form of this file.
  if (!doc || !doc->is_object()) return {};
  auto state = velto_base::json::read<UpdaterState>(*doc);
  return state ? *state : UpdaterState{};
}

UpdaterState read_updater_state(const std::filesystem::path& path) {
  // A few versions and times; a file past this bound is damaged and reads as a fresh state.
  constexpr std::size_t kMaxStateBytes = 64u << 10;
  auto text = velto_base::files::read_whole_file(path, kMaxStateBytes);
  if (!text) return {};
  return updater_state_from_text(*text);
}

std::string updater_state_text(const UpdaterState& state) {
  return velto_base::json::to_text(state, velto_base::json::Style::Compact).value_or("{}");
}

// Writes a temporary file beside the target, then renames it over the target, so a failed write
// leaves the earlier state in place. The temporary name is fixed, so two writers of one path must
// not run at once; modify_updater_state ensures this within the process with its lock.
std::expected<void, std::string> write_updater_state(const std::filesystem::path& path, const UpdaterState& state) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("could not create " + path.parent_path().string() + ": " + ec.message() + ".");
  }
  const std::string text = updater_state_text(state);
  auto tmp = path;
  tmp += ".tmp";
  {
    // The user's alone, like every file of the folder; a temporary file left by an earlier
    // write is emptied and made so too.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("could not open " + tmp.string() + " for writing: " + std::strerror(errno) + ".");
    // The mode given to open counts only for a file it creates; this sets it on one that was
    // already there.
    bool written = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    // A write may take only part of the text: if 200 of 300 bytes go out, the next round sends the
    // last 100.
    while (written && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) written = false;
      else done += static_cast<std::size_t>(n);
    }
    const int err = errno;
    if (::close(fd) != 0) written = false;
    if (!written) return std::unexpected("could not write " + tmp.string() + ": " + std::strerror(err) + ".");
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected("could not replace " + path.string() + ": " + ec.message() + ".");
  return {};
}

UpdaterState load_updater_state(shell::App& app) {
  if (!app.paths().data_dir) return {};
  return read_updater_state(*app.paths().data_dir / kUpdaterStateFile);
}

// Does nothing once data_removed is set, since a write would create the folder again. The change
// runs with the lock held, on a copy, and a copy that ends up equal is not written. A failed save
// is only logged; the caller is not told.
void modify_updater_state(shell::App& app, const std::function<void(UpdaterState&)>& change) {
  if (!app.paths().data_dir || app.process().data_removed.load()) return;
  const auto path = *app.paths().data_dir / kUpdaterStateFile;
  std::lock_guard lock(app.process().updater_state_lock);
  const UpdaterState current = read_updater_state(path);
  UpdaterState next = current;
  change(next);
  if (next == current) return;
  if (auto r = write_updater_state(path, next); !r) {
    velto_base::logging::warn("velto_app::updater", std::string("failed to save ") + kUpdaterStateFile, {{"err", r.error()}});
  }
}

// Version and notes go together, so no notes stay behind without their version; what was notified
// is kept.
void clear_available_update(shell::App& app) {
  modify_updater_state(app, [](UpdaterState& s) {
    s.available_version.reset();
    s.available_notes.reset();
  });
}

void note_release_notes_seen(UpdaterState& state, const std::string& version) {
  if (!parse_dotted_version(version)) return;
  if (version_at_least(state.seen_notes_version, version)) return;
  state.seen_notes_version = version;
}

}  // namespace velto_app_lib::updater
