/*
 * Checks meeting ids and file names, turns an id into a folder path, and creates, inspects and
 * deletes such folders. Creating and removing both get their path from meeting_folder_path, so a
 * bad id is refused before the disk is touched. The filesystem calls report through error codes
 * instead of throwing, and a failure comes back as a Directory error with the path and the
 * system's message. Nothing is kept between calls.
 */
#include "velto_core/meeting/store/folders.hpp"

#include <sys/stat.h>

#include <system_error>

namespace velto_core::meeting::store {

namespace {

// Lower case is folded by ASCII arithmetic, independent of the locale, so one range and four
// exclusions cover both cases.
bool is_crockford(char c) {
  if (c >= '0' && c <= '9') return true;
  const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return u >= 'A' && u <= 'Z' && u != 'I' && u != 'L' && u != 'O' && u != 'U';
}

StoreResult<void> folder_error(const std::filesystem::path& path, const std::error_code& ec) {
  return std::unexpected(MeetingStoreError::directory(path.string(), ec.message()));
}

}  // namespace

// 26 characters of 5 bits make 130 bits, two more than a ULID has. A first character above 7
// therefore passes here and is refused by the two functions below.
bool is_ulid_text(std::string_view name) {
  if (name.size() != 26) return false;
  for (const char c : name) {
    if (!is_crockford(c)) return false;
  }
  return true;
}

bool is_canonical_ulid(std::string_view id) {
  if (!is_ulid_text(id)) return false;
  for (const char c : id) {
    if (c >= 'a' && c <= 'z') return false;
  }
  // A first character of 0 to 7 carries 3 bits, and 3 + 25 * 5 = 128. With lower case refused
  // above, an id has one spelling and so one folder name.
  return id[0] >= '0' && id[0] <= '7';
}

std::optional<std::uint64_t> ulid_time_ms(std::string_view id) {
  // Letters of either case sort above '7' in ASCII, so this one comparison refuses them along with
  // 8 and 9.
  if (!is_ulid_text(id) || id[0] > '7') return std::nullopt;
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::uint64_t ms = 0;
  for (const char c : id.substr(0, 10)) {
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // A character's place in the alphabet is its value: a time part ending in "1A" after zeros
    // gives 1 * 32 + 10 = 42. The check above rules out a failed find, and ten characters with a
    // first of at most 7 fill 48 bits, so nothing overflows.
    ms = ms * 32 + kAlphabet.find(u);
  }
  return ms;
}

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The slash test also catches absolute paths. A NUL would end the name early in a C call, so
  // that "a", NUL, "b" would reach the file "a".
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool folder_holds_recording(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be looked into may hold anything: it counts as holding a recording.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kSpoolManifestFile || name == kSpoolManifestTempFile || name.ends_with(".pcm16") || name.ends_with(".flac")) return true;
  }
  // An error while advancing makes the iterator equal to the end and leaves `ec` set, so a folder
  // listed only in part counts as holding a recording.
  return static_cast<bool>(ec);
}

StoreResult<std::filesystem::path> meeting_folder_path(const std::filesystem::path& meetings_folder, std::string_view meeting_id) {
  if (!is_canonical_ulid(meeting_id)) {
    return std::unexpected(MeetingStoreError::directory(
        meetings_folder.string(), "the meeting id \"" + std::string(meeting_id) + "\" is not a ULID, so it names no folder"));
  }
  auto folder = meetings_folder / std::string(meeting_id);
  // The paths are compared as written, so callers pass the meetings folder without a trailing
  // slash: "m/" joined with an id has the parent "m", which does not equal "m/".
  if (folder.parent_path() != meetings_folder) {
    return std::unexpected(MeetingStoreError::directory(folder.string(), "the folder would lie outside the meetings folder"));
  }
  return folder;
}

StoreResult<void> create_meeting_folder(const std::filesystem::path& meetings_folder, std::string_view meeting_id) {
  auto folder = meeting_folder_path(meetings_folder, meeting_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  // An existing folder is left as it is, its mode included.
  if (std::filesystem::is_directory(*folder, ec)) return {};
  // Missing parents are made with the default mode; the chmod below covers the meeting's own
  // folder alone.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return folder_error(*folder, ec);
  // The user's audio and words: theirs alone.
  if (::chmod(folder->c_str(), 0700) != 0) return folder_error(*folder, std::error_code(errno, std::generic_category()));
  return {};
}

StoreResult<void> remove_folder_entry(const std::filesystem::path& entry) {
  std::error_code ec;
  // Looks at the entry itself; a plain status would follow a link and describe its target.
  const auto status = std::filesystem::symlink_status(entry, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return folder_error(entry, ec);
  }
  if (std::filesystem::is_symlink(status)) {
    std::filesystem::remove(entry, ec);
  } else {
    std::filesystem::remove_all(entry, ec);
  }
  // An entry that vanished since the status call is as good as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return folder_error(entry, ec);
  return {};
}

// The id passes the same check as on creation, so a malformed one is an error and not a quiet
// success.
StoreResult<void> remove_meeting_folder(const std::filesystem::path& meetings_folder, std::string_view meeting_id) {
  auto folder = meeting_folder_path(meetings_folder, meeting_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return remove_folder_entry(*folder);
}

}  // namespace velto_core::meeting::store
