#pragma once
// Removing everything the program keeps on this computer: its folders, counted by the bytes that
// were really removed, never following a link out of them, and saying what stayed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include "velto_base/json/codec.hpp"

namespace velto_core::keystore {
class KeyStore;
}

namespace velto_app_lib::settings {

struct WipePaths {
  std::filesystem::path config_path;
  std::filesystem::path log_dir;
  std::filesystem::path data_dir;
  std::filesystem::path local_data_dir;
};

struct WipeOutcome {
  std::uint64_t freed_bytes = 0;
  // What could not be removed: paths, and key-store slots as "key store: <slot>".
  std::vector<std::string> remaining;

  void add(WipeOutcome other);
};

// The bytes stored under a folder; links count with their own size and are never followed.
std::uint64_t tree_size(const std::filesystem::path& dir);

// Removes a file or a link (never what it points to); a missing one counts 0.
WipeOutcome remove_file_counted(const std::filesystem::path& path);
// Removes a folder entry by entry without following links; each removed entry counts its size.
WipeOutcome remove_tree_counted(const std::filesystem::path& dir);
// A SQLite store with its write-ahead log and shared-memory files.
WipeOutcome remove_store_counted(const std::filesystem::path& store);

// The meetings folder (its two stores first), the data folder, config.json and the logs.
WipeOutcome wipe_app_data_folder(const WipePaths& paths);
// The cached files of the two speech models; a model counts its installed size only when its
// files went.
WipeOutcome wipe_asr_model_caches();
// The files of every local cleanup model of the catalogue, counted as each removal reports.
WipeOutcome wipe_model_caches();
// Clears every key-store slot; a slot that cannot be cleared is named in `remaining`.
WipeOutcome wipe_stored_secrets(const velto_core::keystore::KeyStore& keys);

}  // namespace velto_app_lib::settings

// What the removal freed and left, as the Privacy pane reads it.
VELTO_JSON_CODEC(velto_app_lib::settings::WipeOutcome);
