/*
 * Deletes the program's files, cached models and stored secrets, and reports the bytes freed and
 * the names of what stayed. Folders are walked through open descriptors: entry_names lists one,
 * and size_at and remove_at recurse with calls relative to the parent, so a link is handled as an
 * entry and not as what it points to. Each step returns a WipeOutcome that add merges into a
 * total, so a failure in one step does not stop the next. The field table at the end gives the
 * outcome its JSON form.
 */
#include "velto_app_lib/settings/remove_all_data.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velto_asr/models.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/llm/local_model_files.hpp"

namespace velto_app_lib::settings {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kWipeTarget = "velto_app::settings";

std::string errno_text(int err) { return std::strerror(err); }

// A folder opened without following a link, so that nothing swapped in for it is walked.
class DirFd {
 public:
  // A failed open leaves fd_ negative, which the destructor skips, so callers check ok() before
  // they use get().
  DirFd(int parent, const char* name) : fd_(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps after the number had
  // been reused.
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it gets and closedir closes it, so it is given a duplicate
  // and the caller's stays open. The two share one read position, so a folder should be listed
  // once per open. Collecting the names first also keeps deletions out of the readdir loop.
  const int dup_fd = ::dup(dir_fd);
  if (dup_fd < 0) return names;
  DIR* d = ::fdopendir(dup_fd);
  if (!d) {
    ::close(dup_fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

std::uint64_t size_at(int dir_fd) {
  std::uint64_t total = 0;
  for (const auto& name : entry_names(dir_fd)) {
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW a link would report its target's size and type, and a link to a
    // folder would be taken for a folder. With it, a link to "/tmp/x" counts 6 bytes, the length
    // of the path it holds.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      DirFd child(dir_fd, name.c_str());
      if (child.ok()) total += size_at(child.get());
    } else {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

// Removes every entry under the open folder; returns the bytes of what was really removed.
void remove_at(int dir_fd, const fs::path& shown, WipeOutcome& out) {
  for (const auto& name : entry_names(dir_fd)) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      {
        DirFd child(dir_fd, name.c_str());
        if (child.ok()) remove_at(child.get(), shown / name, out);
      }
      // AT_REMOVEDIR takes only an empty folder, so the recursion has to come first. An entry that
      // has already gone is no failure, and folders add nothing to the freed bytes.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        // Whatever stayed inside was already named.
        if (errno != ENOTEMPTY) out.remaining.push_back((shown / name).string());
      }
      continue;
    }
    // The size comes from the fstatat above, as there is no entry left to ask after the unlink.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) {
      out.freed_bytes += static_cast<std::uint64_t>(st.st_size);
    } else if (errno != ENOENT) {
      // Saved first, because building the strings and logging may change errno.
      const int err = errno;
      velto_base::logging::warn(kWipeTarget, "remove-all-data: could not remove file",
                                {{"path", (shown / name).string()}, {"err", errno_text(err)}});
      out.remaining.push_back((shown / name).string());
    }
  }
}

}  // namespace

// Taken by value so that the names can be moved out of it.
void WipeOutcome::add(WipeOutcome other) {
  freed_bytes += other.freed_bytes;
  for (auto& r : other.remaining) remaining.push_back(std::move(r));
}

std::uint64_t tree_size(const fs::path& dir) {
  DirFd fd(AT_FDCWD, dir.c_str());
  return fd.ok() ? size_at(fd.get()) : 0;
}

WipeOutcome remove_file_counted(const fs::path& path) {
  WipeOutcome out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return out;
  // unlink removes the name even while another process has the file open; the size counted is the
  // one lstat saw.
  if (::unlink(path.c_str()) == 0) {
    out.freed_bytes = static_cast<std::uint64_t>(st.st_size);
  } else if (errno != ENOENT) {
    const int err = errno;
    velto_base::logging::warn(kWipeTarget, "remove-all-data: could not remove file",
                              {{"path", path.string()}, {"err", errno_text(err)}});
    out.remaining.push_back(path.string());
  }
  return out;
}

WipeOutcome remove_tree_counted(const fs::path& dir) {
  WipeOutcome out;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return out;
  // A link in place of the folder is removed itself; what it points to is not ours.
  if (!S_ISDIR(st.st_mode)) return remove_file_counted(dir);
  {
    DirFd fd(AT_FDCWD, dir.c_str());
    if (!fd.ok()) {
      const int err = errno;
      velto_base::logging::warn(kWipeTarget, "remove-all-data: could not remove directory",
                                {{"path", dir.string()}, {"err", errno_text(err)}});
      out.remaining.push_back(dir.string());
      return out;
    }
    remove_at(fd.get(), dir, out);
  }
  // Works only once remove_at has emptied the folder.
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    velto_base::logging::warn(kWipeTarget, "remove-all-data: could not remove directory",
                              {{"path", dir.string()}, {"err", errno_text(err)}});
    // If something inside is already named, that explains why the folder stayed, so the folder is
    // named only when the list is empty.
    if (out.remaining.empty()) out.remaining.push_back(dir.string());
  }
  return out;
}

WipeOutcome remove_store_counted(const fs::path& store) {
  WipeOutcome out = remove_file_counted(store);
  // The suffix goes after the whole file name: "history.redb" has "history.redb-wal" beside it.
  // Side files that do not exist count 0.
  out.add(remove_file_counted(fs::path(store.string() + "-wal")));
  out.add(remove_file_counted(fs::path(store.string() + "-shm")));
  return out;
}

// The stores go before the folders that hold them. What an earlier step removed is missing for a
// later one and counts 0, so config.json inside the data folder is not counted twice. Of
// local_data_dir only the meetings folder is removed here, plus the logs if they lie in it.
WipeOutcome wipe_app_data_folder(const WipePaths& paths) {
  WipeOutcome out;
  const fs::path meetings = paths.local_data_dir / "meetings";
  out.add(remove_store_counted(meetings / "meetings.redb"));
  out.add(remove_store_counted(meetings / "speakers.redb"));
  out.add(remove_tree_counted(meetings));
  out.add(remove_store_counted(paths.data_dir / "history.redb"));
  out.add(remove_tree_counted(paths.data_dir));
  out.add(remove_file_counted(paths.config_path));
  out.add(remove_tree_counted(paths.log_dir));
  return out;
}

WipeOutcome wipe_asr_model_caches() {
  WipeOutcome out;
  for (std::string_view id : {"parakeet-tdt-0.6b-v3-int8-prs", "nemotron-speech-streaming-en-0.6b"}) {
    const auto* entry = velto_asr::models::find_catalog_entry(id);
    if (entry == nullptr) continue;
    // Measured before the removal, since afterwards there are no files to measure. A model without
    // a size is passed over and not named.
    const auto size = velto_asr::models::installed_model_bytes(id);
    if (!size) continue;
    if (auto removed = velto_asr::models::remove_cached_model(*entry); !removed) {
      velto_base::logging::warn(kWipeTarget, "remove-all-data: could not remove a speech model",
                                {{"model_id", id}, {"err", removed.error().text}});
      out.remaining.push_back("speech model: " + std::string(id));
      continue;
    }
    out.freed_bytes += *size;
  }
  return out;
}

WipeOutcome wipe_model_caches() {
  WipeOutcome out;
  for (const auto& entry : velto_core::llm::local_model_catalogue()) {
    if (!velto_core::llm::is_local_model_installed(entry)) continue;
    // The uninstall reports the bytes it freed, so nothing is measured beforehand.
    auto freed = velto_core::llm::uninstall_local_model_files(entry);
    if (!freed) {
      velto_base::logging::warn(kWipeTarget, "remove-all-data: could not remove a local model",
                                {{"model_id", entry.model_id}, {"reason", freed.error().message}});
      out.remaining.push_back("local model: " + entry.model_id);
      continue;
    }
    out.freed_bytes += *freed;
  }
  return out;
}

WipeOutcome wipe_stored_secrets(const velto_core::keystore::KeyStore& keys) {
  WipeOutcome out;
  for (auto slot : velto_core::keystore::kAllSlots) {
    auto cleared = keys.keystore_clear_secret(slot);
    // A slot that fails is logged and named, and the loop goes on, so one locked entry does not
    // keep the others stored.
    if (cleared) continue;
    const std::string_view name = velto_core::keystore::slot_short_name(slot);
    velto_base::logging::warn(kWipeTarget, "remove-all-data: could not clear a stored secret",
                              {{"slot", name}, {"err", cleared.error().message()}});
    out.remaining.push_back("key store: " + std::string(name));
  }
  return out;
}

}  // namespace velto_app_lib::settings

namespace velto_app_lib::settings {
namespace {
namespace wipe_json = velto_base::json;
// The JSON keys are set here apart from the field names: `remaining` is written as "notRemoved".
// The reader of the JSON depends on these strings.
constexpr auto kWipeOutcome =
    wipe_json::Fields{wipe_json::req("freedBytes", &WipeOutcome::freed_bytes), wipe_json::req("notRemoved", &WipeOutcome::remaining)};
}  // namespace
}  // namespace velto_app_lib::settings

VELTO_JSON_RECORD(velto_app_lib::settings::WipeOutcome, "struct RemoveAllDataOutcome", velto_app_lib::settings::kWipeOutcome)
