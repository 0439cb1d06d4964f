/*
 * Hands each meeting command the one open store of its kind, kept in the meeting state. Both opens
 * go through the same steps under the state's lock: refuse during a data removal, return the
 * cached handle, else find the folder and open. Only a success is cached, so the next call after a
 * failed open tries again. The live-meeting lookups take that lock too, so callers come without
 * it.
 */
#include "velto_app_lib/meeting/state/store_handles.hpp"

#include <fmt/format.h>

#include <system_error>

#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"

namespace velto_app_lib::meeting {

namespace mstore = velto_core::meeting::store;
namespace sstore = velto_core::speaker::store;

std::expected<std::filesystem::path, std::string> meetings_dir(shell::App& app) {
  const auto& data = app.paths().data_dir;
  if (!data) return std::unexpected(std::string("Velto could not find its local data folder: no home folder could be resolved"));
  return *data / "meetings";
}

std::expected<MeetingStoreHandle, std::string> open_meeting_store(MeetingState& state, shell::App& app) {
  velto_base::sync::LockGuard lock(state.lock);
  // Checked before the cached handle, so a removal turns away callers even when the store is
  // already open.
  if (state.removing_data) return std::unexpected(std::string(kRemovingData));
  if (state.meeting_store) return state.meeting_store;
  auto dir = meetings_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Creates the folder, opens the file, settles notes passes and sweeps orphan folders.
  auto opened = mstore::open_meeting_store(*dir);
  if (!opened) return std::unexpected(opened.error().text());
  state.meeting_store = *opened;
  return state.meeting_store;
}

std::expected<SpeakerStoreHandle, std::string> open_speaker_store(MeetingState& state, shell::App& app) {
  velto_base::sync::LockGuard lock(state.lock);
  if (state.removing_data) return std::unexpected(std::string(kRemovingData));
  if (state.speaker_store) return state.speaker_store;
  auto dir = meetings_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto opened = sstore::open_speaker_store(*dir);
  if (!opened) return std::unexpected(sstore::speaker_store_error_text(opened.error()));
  // This open yields the store itself, not a shared handle, so it is moved into one here.
  state.speaker_store = std::make_shared<sstore::SpeakerStore>(std::move(*opened));
  return state.speaker_store;
}

std::optional<std::string> live_meeting_id(MeetingState& state) {
  velto_base::sync::LockGuard lock(state.lock);
  if (!state.live) return std::nullopt;
  return state.live->id;
}

std::string missing_meeting_message(MeetingState& state, std::string_view meeting_id) {
  // With no live meeting the optional is empty and equals no id, not even an empty one.
  if (live_meeting_id(state) == meeting_id) return "This meeting is still starting. Try again in a moment.";
  return "That meeting is no longer here.";
}

}  // namespace velto_app_lib::meeting
