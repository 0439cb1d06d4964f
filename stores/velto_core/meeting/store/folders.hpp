#pragma once
// The meetings folder and one folder per meeting in it, named by the meeting's id. An id only
// ever becomes a path when it is a canonical ULID, so no stored text can reach outside it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "velto_core/meeting/store/error.hpp"

namespace velto_core::meeting::store {

inline constexpr std::string_view kDatabaseFileName = "meetings.redb";

// The spool's audio files of a meeting's folder and the trace files written beside them: what
// audio retention deletes besides the files a row names.
inline constexpr std::string_view kMicrophoneSpoolFile = "mic.pcm16";
inline constexpr std::string_view kSystemSpoolFile = "system.pcm16";
inline constexpr std::string_view kMicrophoneFlacFile = "mic.flac";
inline constexpr std::string_view kSystemFlacFile = "system.flac";
inline constexpr std::string_view kAsrTraceFile = "asr-trace.jsonl";
inline constexpr std::string_view kSpeakerTraceFile = "speaker-trace.jsonl";
inline constexpr std::array<std::string_view, 6> kAudioAtRestFiles = {
    kSpeakerTraceFile, kAsrTraceFile, kMicrophoneFlacFile, kSystemFlacFile, kMicrophoneSpoolFile, kSystemSpoolFile};
// The spool's description of its tracks, and the file it is written through.
inline constexpr std::string_view kSpoolManifestFile = "manifest.json";
inline constexpr std::string_view kSpoolManifestTempFile = "manifest.json.tmp";

// Whether a meeting folder holds a recording: a spool manifest, or audio as PCM16 or FLAC.
// Such a folder is the last copy of what was said and is never swept away.
bool folder_holds_recording(const std::filesystem::path& folder);

// 26 characters of Crockford's base-32 alphabet (I, L, O and U excluded), either case.
bool is_ulid_text(std::string_view name);
// The form ids are made in: upper case, and a first character of 0 to 7 (128 bits).
bool is_canonical_ulid(std::string_view id);
// The Unix milliseconds a ULID text carries in its first ten characters; none for other text.
std::optional<std::uint64_t> ulid_time_ms(std::string_view id);

// A name that stays inside the folder it is joined to: not empty, ".", "..", absolute, nor
// holding a separator or a NUL.
bool is_bare_file_name(std::string_view name);

// The meeting's folder, or Directory when the id is no canonical ULID or the joined path's
// parent is not the meetings folder.
[[nodiscard]] StoreResult<std::filesystem::path> meeting_folder_path(const std::filesystem::path& meetings_folder,
                                                                     std::string_view meeting_id);

// Creates the meeting's folder (0700) with any missing parents; an existing one is no error.
[[nodiscard]] StoreResult<void> create_meeting_folder(const std::filesystem::path& meetings_folder, std::string_view meeting_id);
// Removes the meeting's folder with everything inside; a link is removed itself, never what it
// leads to. A folder that is not there is no error.
[[nodiscard]] StoreResult<void> remove_meeting_folder(const std::filesystem::path& meetings_folder, std::string_view meeting_id);

// Removes `entry` (a folder, or a link to one): a link itself, a folder with its contents.
[[nodiscard]] StoreResult<void> remove_folder_entry(const std::filesystem::path& entry);

}  // namespace velto_core::meeting::store
