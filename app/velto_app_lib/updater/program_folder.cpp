/*
 * Decides whether a folder belongs to Velto by reading the small JSON mark inside it, and names
 * the sibling paths that an update uses. The checks go through read_program_mark, which reads the
 * disk afresh on each call, so an answer holds only for the moment it was given. check_replaceable
 * builds on check_program_folder and adds the reasons against a self-update. The sweep deletes
 * beside the program only after the same ownership check has passed.
 */
#include "velto_app_lib/updater/program_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::updater {

namespace fs = std::filesystem;

// The mark's record.
struct ProgramMark {
  // Ownership is decided by this field alone: it must equal context::kIdentifier.
  std::string identifier;
  // Declared as required in kMarkFields, but not compared when ownership is decided.
  std::string product;
  // Set by a distribution's package ("dpkg"): the package manager updates the program.
  std::optional<std::string> installed_by;
};

namespace {

constexpr const char* kFolderLog = "velto_app::updater";
// A mark is one short line; anything longer is not ours.
constexpr std::size_t kMaxMarkBytes = 4096;

namespace json = velto_base::json;
// Ties the JSON keys to the members for reading. program_mark_text writes the first two keys by
// hand, so a renamed key has to change in both places.
constexpr auto kMarkFields = json::Fields{json::req("identifier", &ProgramMark::identifier),
                                          json::req("product", &ProgramMark::product),
                                          json::opt("installed_by", &ProgramMark::installed_by)};

}  // namespace
}  // namespace velto_app_lib::updater

VELTO_JSON_CODEC(velto_app_lib::updater::ProgramMark);
VELTO_JSON_RECORD(velto_app_lib::updater::ProgramMark, "struct ProgramMark", velto_app_lib::updater::kMarkFields)

namespace velto_app_lib::updater {

std::string program_mark_text() {
  // Doubled braces are fmt's escape for one literal brace. The two names go in without JSON
  // escaping, so they must hold no quote or backslash.
  return fmt::format("{{\"identifier\":\"{}\",\"product\":\"{}\"}}\n", context::kIdentifier, context::kProductName);
}

// Works on text alone, for a mark that is not read from a folder. It ignores installed_by, so a
// package manager's mark passes too.
bool reads_as_program_mark(std::string_view text) {
  auto doc = velto_base::json::parse(text);
  if (!doc || !doc->is_object()) return false;
  auto mark = velto_base::json::read<ProgramMark>(*doc);
  return mark && mark->identifier == context::kIdentifier;
}

namespace {

// The mark in `dir`, read from a plain file (not a link) of at most a few kilobytes.
std::optional<ProgramMark> read_program_mark(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  const fs::path mark = dir / std::string(kProgramMarkFile);
  // O_NOFOLLOW makes the open fail when the mark itself is a link; links among the parent folders
  // are still followed.
  const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::string text;
  // Type and size are taken from the open descriptor, so they describe the file that is read even
  // if the path is replaced meanwhile. A file of 4096 bytes is read; one of 4097 leaves the text
  // empty, which is no JSON object, and so counts as no mark.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxMarkBytes) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    // read may deliver less than was asked, so the loop goes on from what it has. End of file or
    // an error ends it, and the resize below then cuts off the part that was never filled.
    while (have < text.size()) {
      const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    text.resize(have);
  }
  ::close(fd);
  auto doc = velto_base::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto read = velto_base::json::read<ProgramMark>(*doc);
  // The same test as in reads_as_program_mark; the two must stay in step.
  if (!read || read->identifier != context::kIdentifier) return std::nullopt;
  return *read;
}

}  // namespace

bool installed_by_package_manager(const fs::path& dir) {
  const auto mark = read_program_mark(dir);
  // A missing mark and an empty installed_by both give false, so false does not mean that the
  // folder is Velto's. check_replaceable therefore asks for ownership first.
  return mark && mark->installed_by && !mark->installed_by->empty();
}

std::expected<void, std::string> check_program_folder(const fs::path& dir) {
  if (!read_program_mark(dir)) {
    return std::unexpected(fmt::format(
        "{} is not a folder of Velto's own (it holds no {}), so Velto does not replace it; install the new version by "
        "hand.",
        dir.string(), kProgramMarkFile));
  }
  return {};
}

std::expected<void, std::string> check_replaceable(const fs::path& dir) {
  // The order picks the message: a foreign folder is reported as such before the package manager
  // or the access rights come into it.
  if (auto own = check_program_folder(dir); !own) return own;
  if (installed_by_package_manager(dir)) {
    return std::unexpected(std::string(
        "Velto was installed by the system's package manager, which updates it; Velto does not update itself there."));
  }
  // The switch renames the folder within its parent: an install for all users is the system's
  // to update.
  if (::access(dir.parent_path().c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0) {
    return std::unexpected(fmt::format(
        "Velto is installed in {}, which this user cannot change, so it does not update itself there; install the "
        "new version the way this one was installed.",
        dir.string()));
  }
  return {};
}

fs::path previous_version_folder(const fs::path& program_dir) {
  // "/opt/velto" gives "/opt/.velto.previous". The path must not end in a slash: its filename
  // would then be empty and the result would lie inside the folder. The same goes for the two
  // functions below.
  return program_dir.parent_path() / ("." + program_dir.filename().string() + ".previous");
}

fs::path trial_mark_path(const fs::path& program_dir) {
  return program_dir.parent_path() / ("." + program_dir.filename().string() + ".trial");
}

std::string unpack_folder_prefix(const fs::path& program_dir) { return "." + program_dir.filename().string() + ".new-"; }

namespace {

// A folder of this user's that is not a link: only such a leftover is ours to remove.
bool own_folder(const fs::path& p) {
  struct stat st{};
  // lstat describes a link itself, so a link to a folder fails the S_ISDIR test.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A failure is logged and not returned, so a leftover that cannot be removed does not hold up the
// caller.
void remove_leftover(const fs::path& p, std::string_view what) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) {
    velto_base::logging::warn(kFolderLog, "what an interrupted update left could not be removed",
                              {{"path", p.string()}, {"what", what}, {"err", ec.message()}});
  } else {
    velto_base::logging::info(kFolderLog, "removed what an interrupted update left", {{"path", p.string()}, {"what", what}});
  }
}

}  // namespace

void sweep_update_leftovers(const fs::path& program_dir, const std::optional<fs::path>& download_dir, bool keep_previous) {
  if (download_dir) {
    // Handled before the ownership check because this file lies in the download folder, not beside
    // the program.
    const fs::path part = *download_dir / "update.part";
    struct stat st{};
    // Looking first keeps the usual case, no partial download, out of the log. unlink removes a
    // link itself, not its target.
    if (::lstat(part.c_str(), &st) == 0) {
      if (::unlink(part.c_str()) == 0) {
        velto_base::logging::info(kFolderLog, "removed what an interrupted update left",
                                  {{"path", part.string()}, {"what", "download"}});
      } else {
        velto_base::logging::warn(kFolderLog, "what an interrupted update left could not be removed",
                                  {{"path", part.string()}, {"what", "download"}, {"err", std::strerror(errno)}});
      }
    }
  }
  // Beside a folder that is not ours, nothing was ever unpacked by us.
  if (!check_program_folder(program_dir)) return;
  const std::string prefix = unpack_folder_prefix(program_dir);
  std::error_code ec;
  // With the error code given, a parent folder that cannot be opened yields no entries instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(program_dir.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // For a folder named "velto" the prefix ".velto.new-" has 11 characters, so only names of
    // exactly 17 match; ".velto.new-old" stays.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && own_folder(entry.path())) {
      remove_leftover(entry.path(), "unpacked version");
    }
  }
  const fs::path previous = previous_version_folder(program_dir);
  struct stat mark{};
  const bool trial = ::lstat(trial_mark_path(program_dir).c_str(), &mark) == 0;
  // Anything at the trial path, even a link, counts as a running trial. The caller's flag, a trial
  // or a folder of another owner is each enough to keep the previous version.
  if (!keep_previous && !trial && own_folder(previous)) remove_leftover(previous, "previous version");
}

}  // namespace velto_app_lib::updater
