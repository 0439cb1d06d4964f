/*
 * Downloads an offered release, checks its signature and version, unpacks it beside the running
 * program, runs it once with --version, swaps the two folders and asks for a restart.
 * download_and_install_update drives these steps in that order, and the program folder stays as it
 * is until the swap. The bytes that are verified are the same memory copy that is unpacked. A flag
 * admits one install at a time, and a lock over the update folders keeps the sweep of leftovers
 * out meanwhile. A trial mark written before the swap puts the new version on trial.
 */
#include "velto_app_lib/updater/update_install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/updater/minisign.hpp"
#include "velto_app_lib/updater/update_trial.hpp"
#include "velto_base/http/client.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

extern char** environ;

namespace velto_app_lib::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallLog = "velto_app::updater";

std::string errno_text(int err) { return std::strerror(err); }

std::string package_without_mark() {
  return fmt::format("The update package does not carry the program folder's mark ({}).", kProgramMarkFile);
}

// A file descriptor closed when it goes.
struct InstallFd {
  int fd = -1;
  // Takes ownership of the descriptor. The -1 of a failed open may be passed in, and errno is
  // still intact afterwards for the caller's message.
  explicit InstallFd(int f) : fd(f) {}
  ~InstallFd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, the second time perhaps a descriptor opened
  // elsewhere in between.
  InstallFd(const InstallFd&) = delete;
  InstallFd& operator=(const InstallFd&) = delete;
};

// The folder exists, is ours and nobody else's.
std::expected<void, std::string> private_folder(const fs::path& dir) {
  std::error_code ec;
  // The error is dropped on purpose of the next step: without the parent, mkdir fails and reports
  // the reason.
  fs::create_directories(dir.parent_path(), ec);
  // mkdir sets the private mode at creation, so the folder is at no moment open to others. An
  // existing entry is accepted here and examined below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("Could not create the update folder {}: {}.", dir.string(), errno_text(errno)));
  }
  struct stat st{};
  // lstat does not follow links, so a symbolic link of this name is refused even when it leads to
  // a folder of this user.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("The update folder {} is not a folder of this user.", dir.string()));
  }
  // An existing folder of this user with a wider mode, such as 0755, is tightened instead of
  // refused.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("Could not make the update folder {} private: {}.", dir.string(), errno_text(errno)));
  }
  return {};
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unlisted status gives an empty text, and the message then ends with the number alone.
    default: return "";
  }
}

std::optional<std::uint64_t> content_length(const velto_base::http::Response& r) {
  auto v = r.header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    // The bound is tested before the digit is added: up to (UINT64_MAX - 9) / 10, ten times n plus
    // 9 still fits. Anything but digits, such as a sign or a blank, makes the length unknown
    // rather than wrong.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Streams the package into `file` (created afresh, 0600) and reads it back whole.
std::expected<std::string, std::string> download_package(shell::App& app, const RemoteRelease& release, const fs::path& file,
                                                         std::uint64_t max_bytes) {
  ::unlink(file.c_str());
  // The unlink above clears what an interrupted download left, which O_EXCL would otherwise
  // refuse. O_EXCL then guarantees that the file is a new one.
  InstallFd out(::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return std::unexpected(fmt::format("Could not create {}: {}.", file.string(), errno_text(errno)));
  velto_base::http::Request req;
  req.url = release.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.connect_timeout = std::chrono::seconds(15);
  req.stall_timeout = std::chrono::seconds(30);
  req.timeout = std::chrono::minutes(30);
  req.max_body_bytes = max_bytes;
  // Stays empty when the server announces no usable length; the progress events then carry only
  // the bytes received.
  std::optional<std::uint64_t> total;
  req.on_body_start = [&total](long, const velto_base::http::Response& r) { total = content_length(r); };
  std::uint64_t received = 0;
  std::string write_error;
  auto resp = velto_base::http::send(req, [&](long status, std::string_view chunk) {
    if (status < 200 || status >= 300) return true;  // an error page; judged by its status below
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the rest is offered again until the chunk is
    // through.
    while (done < chunk.size()) {
      const ssize_t n = ::write(out.fd, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error = fmt::format("Could not write the update to {}: {}.", file.string(), errno_text(errno));
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    received += chunk.size();
    (void)shell::emit(app, shell::events::kUpdateDownloadProgress, UpdateDownloadProgress{received, total});
    return true;
  });
  // Comes before the look at the response, so that a full disk is reported as such, whatever error
  // the stopped transfer produced.
  if (!write_error.empty()) return std::unexpected(write_error);
  if (!resp) {
    using velto_base::http::ErrorKind;
    switch (resp.error().kind) {
      case ErrorKind::TooLarge:
        return std::unexpected(fmt::format("The update package is larger than the {} bytes this program accepts.", max_bytes));
      case ErrorKind::Timeout: return std::unexpected(std::string("The update download took too long and was stopped."));
      default: return std::unexpected(fmt::format("The update download failed: {}.", resp.error().message));
    }
  }
  if (resp->status < 200 || resp->status >= 300) {
    auto reason = reason_phrase(resp->status);
    return std::unexpected(fmt::format("Download request failed with status: {}{}{}", resp->status, reason.empty() ? "" : " ", reason));
  }
  // Catches a transfer that was cut short, say 900 bytes of an announced 1000. Without a usable
  // header this test is skipped, and the signature still has to match the bytes.
  if (auto announced = content_length(*resp); announced && *announced != received) {
    return std::unexpected(fmt::format("The update download ended after {} of {} bytes.", received, *announced));
  }
  // Write errors that the system has held back until now come out here, before the file is read
  // again.
  if (::fsync(out.fd) != 0) return std::unexpected(fmt::format("Could not write the update to {}: {}.", file.string(), errno_text(errno)));
  velto_base::logging::info(kInstallLog, "update download finished; installing");

  // Read back once: this copy is the one verified and the one unpacked.
  InstallFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  // The size on disk must equal the bytes counted during the download, or something else has
  // changed the file.
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != received) {
    return std::unexpected(fmt::format("Could not read the downloaded update back from {}.", file.string()));
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(in.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means that the file has shrunk since fstat; without this the buffer would
    // keep a tail of zeros.
    if (n <= 0) return std::unexpected(fmt::format("Could not read the downloaded update back from {}.", file.string()));
    have += static_cast<std::size_t>(n);
  }
  return bytes;
}

// A name inside the folder: relative, no "." or ".." pieces, no empty pieces.
bool safe_entry_name(std::string_view name) {
  // A leading slash has to go, because joining a folder with an absolute path drops the folder. An
  // embedded NUL would cut the name short at the system call.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  // One trailing slash marks a folder entry: "a/b/" passes, while "a//" still ends in an empty
  // piece and is refused.
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty()) return false;
  while (true) {
    auto slash = name.find('/');
    auto piece = name.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

struct ZipCloser {
  // The archive is only read, so it is discarded rather than closed, which would try to write
  // changes back.
  void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

std::expected<InstallPlan, std::string> install_plan(shell::App& app) {
  InstallPlan plan;
  plan.program_dir = app.paths().program.parent_path();
  // Refuses early, before a plan exists, when the program folder cannot be replaced.
  if (auto own = check_replaceable(plan.program_dir); !own) return std::unexpected(own.error());
  plan.program_name = app.paths().program.filename().string();
  // Without a data folder this stays empty, and download_and_install_update refuses before it
  // downloads.
  if (app.paths().data_dir) plan.download_dir = *app.paths().data_dir / "updates";
  // Holds the app by reference, so the plan must not outlive it.
  plan.restart = [&app] { prepare_for_update_exit(app); };
  return plan;
}

std::optional<std::string> whats_new_reopen_version(std::string_view version, const std::optional<std::string>& notes,
                                                    const SemanticVersion& running) {
  // Reopening needs notes that parse and belong to a version newer than the running one. The
  // result is the offered version, not the one named in the notes.
  if (!notes) return std::nullopt;
  auto parsed = parse_release_notes(*notes);
  if (!parsed || !is_newer_version(parsed->version, running)) return std::nullopt;
  return std::string(version);
}

std::expected<void, std::string> check_signed_version(std::string_view comment, std::string_view version) {
  // Compares whole words of the comment: for 1.2.3 the word "version:1.2.3" matches and
  // "version:1.2.30" does not. Doubled blanks give empty words, which match nothing. The signature
  // alone does not say which release the bytes are; this ties them to the version on offer.
  const std::string want = fmt::format("version:{}", version);
  while (!comment.empty()) {
    auto end = comment.find_first_of(" \t");
    if (comment.substr(0, end) == want) return {};
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::unexpected(fmt::format("The update package is not signed for version {}.", version));
}

// On failure `into` keeps whatever was already unpacked; install_archive removes the whole folder.
std::expected<void, std::string> unpack_update_archive(std::string_view archive, const fs::path& into, std::uint64_t max_unpacked) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The source reads straight from the caller's memory and does not free it, so `archive` must
  // stay alive until the function returns.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  if (!src) return std::unexpected(std::string("The update package could not be opened."));
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!za) {
    // An archive that opened owns the source; only after a failed open must it be freed here.
    zip_source_free(src);
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return std::unexpected(fmt::format("The update package is not a readable archive: {}.", why));
  }
  zip_error_fini(&zerr);
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // Counts over all entries together, so many small files meet the same limit as one large file.
  std::uint64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return std::unexpected(std::string("The update package has an entry that cannot be read."));
    }
    const std::string_view name = st.name;
    if (!safe_entry_name(name)) return std::unexpected(fmt::format("The update package names a file outside its folder: {}.", name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Entries from other systems keep this mode. Of a Unix mode only the execute bits matter:
    // 0100755 gives 0755 and 0100640 gives 0644, so set-user-ID and similar bits are not carried
    // over.
    mode_t mode = 0644;
    if (zip_file_get_external_attributes(za.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // The upper 16 bits of the attributes hold the Unix mode, file type included.
      const mode_t unix_mode = static_cast<mode_t>(attributes >> 16);
      const mode_t type = unix_mode & S_IFMT;
      // A type of 0 means that none was recorded and is accepted. Symbolic links and devices are
      // refused, since a link could lead later entries out of the folder.
      if (type != 0 && type != S_IFREG && type != S_IFDIR) {
        return std::unexpected(fmt::format("The update package holds something other than files and folders: {}.", name));
      }
      if (unix_mode & 0111) mode = 0755;
    }
    const fs::path target = into / fs::path(std::string(name));
    std::error_code ec;
    if (name.ends_with('/')) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(fmt::format("Could not create {}: {}.", target.string(), ec.message()));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Could not create {}: {}.", target.parent_path().string(), ec.message()));
    // O_EXCL also refuses an archive that names the same file twice.
    InstallFd out(::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0) return std::unexpected(fmt::format("Could not create {}: {}.", target.string(), errno_text(errno)));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0), &zip_fclose);
    if (!f) return std::unexpected(fmt::format("The update package's {} cannot be read.", name));
    char buf[64 * 1024];
    while (true) {
      const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) return std::unexpected(fmt::format("The update package's {} cannot be read.", name));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      // Measures the bytes that really come out, not the sizes the archive states, and stops
      // before the excess is written.
      if (written > max_unpacked) return std::unexpected(std::string("The update package unpacks to more than this program accepts."));
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(n)) {
        const ssize_t w = ::write(out.fd, buf + done, static_cast<std::size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::unexpected(fmt::format("Could not write {}: {}.", target.string(), errno_text(errno)));
        done += static_cast<std::size_t>(w);
      }
    }
    // The file modes asked for above pass through the umask; the program must stay runnable.
    if (::fchmod(out.fd, mode) != 0) return std::unexpected(fmt::format("Could not set the mode of {}.", target.string()));
  }
  return {};
}

// Both folders must lie on the same file system, because rename does not cross from one to
// another; install_archive unpacks beside the program for this reason.
std::expected<void, std::string> switch_program_folder(const fs::path& fresh, const fs::path& current) {
  if (auto own = check_program_folder(current); !own) return std::unexpected(own.error());
  if (!check_program_folder(fresh)) return std::unexpected(package_without_mark());
  // A previous version still waiting from an earlier update has started since: it goes now.
  const fs::path previous = previous_version_folder(current);
  std::error_code ec;
  // A folder that does not exist is no error here. A leftover would block the later rename, which
  // cannot replace a folder with content.
  fs::remove_all(previous, ec);
  if (ec) return std::unexpected(fmt::format("Could not remove the earlier version {}: {}.", previous.string(), ec.message()));
  // From the switch on the new version is on trial, whatever becomes of this process.
  if (auto marked = write_trial_mark(current); !marked) return std::unexpected(marked.error());
  // For failures after the mark is written: the old version stays in place and must not be taken
  // for one on trial.
  auto refused = [&current](std::string why) {
    drop_trial_mark(current);
    return std::unexpected(std::move(why));
  };
  // The exchange is atomic, so a full program folder stands at `current` at each moment, even if
  // the process dies here.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0) {
    // `fresh` now holds the old version; it waits beside until the new one has started.
    if (::rename(fresh.c_str(), previous.c_str()) != 0) {
      velto_base::logging::warn(kInstallLog, "the previous version could not be kept; there is no way back from this update",
                                {{"err", errno_text(errno)}});
      fs::remove_all(fresh, ec);
      // With no previous version to return to, the trial has no purpose. The new version is
      // already in place, so the update still counts as done.
      drop_trial_mark(current);
    }
    return {};
  }
  // These two errors say that the file system or the kernel does not know the exchange; any other
  // is a real failure that two renames would not get round.
  if (errno != EINVAL && errno != ENOSYS) {
    return refused(fmt::format("Could not put the new version in place of {}: {}.", current.string(), errno_text(errno)));
  }
  // A file system without the exchange: two renames, undone when the second fails.
  if (::rename(current.c_str(), previous.c_str()) != 0) {
    return refused(fmt::format("Could not move {} aside: {}.", current.string(), errno_text(errno)));
  }
  // From the first rename until this one succeeds, nothing stands at `current`.
  if (::rename(fresh.c_str(), current.c_str()) != 0) {
    // Kept aside because the rename back may overwrite errno.
    const int err = errno;
    (void)::rename(previous.c_str(), current.c_str());
    return refused(fmt::format("Could not put the new version in place of {}: {}.", current.string(), errno_text(err)));
  }
  return {};
}

std::expected<void, std::string> self_test_program(const fs::path& program, std::string_view version,
                                                   std::chrono::seconds limit) {
  const auto refused = [](std::string why) {
    return std::unexpected(fmt::format("The new version does not run on this machine ({}), so it was not installed.", why));
  };
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 below does not
  // inherit the flag and becomes its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return refused(errno_text(errno));
  InstallFd reading(out[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawn returns its error instead of setting errno. The parent's write end is closed by
  // now; while it was open, the reads below would not see the end of the output.
  if (spawned != 0) return refused(errno_text(spawned));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string said;
  char buf[256];
  // The cap ends the reading for a program that prints without stopping.
  while (said.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{reading.fd, POLLIN, 0};
    // Clamped at 0, because a negative timeout would make poll wait without limit once the
    // deadline has passed.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(reading.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  // Its output has ended; its exit may come a moment later, or never.
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); pidfd >= 0) {
    // The wait for the exit uses what is left of the same deadline, so output and exit together
    // stay within `limit`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  }
  int status = 0;
  pid_t got = 0;
  // WNOHANG gives 0 for a child that still runs, which the next test treats as no answer.
  while ((got = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got != child) {
    // It holds its output open past its limit.
    (void)::kill(child, SIGKILL);
    // Waits for the killed child so that it does not remain as a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return refused(fmt::format("it did not answer --version within {} s", limit.count()));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return refused(WIFSIGNALED(status) ? fmt::format("--version ended by signal {}", WTERMSIG(status))
                                       : fmt::format("--version exited with status {}", WEXITSTATUS(status)));
  }
  // It must be the version the signature names.
  const std::string expected = fmt::format("velto-app {}", version);
  // The character after the version must end it: for 1.2.3, "velto-app 1.2.3" followed by a blank,
  // a line end or nothing passes, while "velto-app 1.2.30" fails at the "0".
  if (!said.starts_with(expected) || (said.size() > expected.size() && said[expected.size()] != ' ' && said[expected.size()] != '\n')) {
    // Only the first line, cut to 80 bytes, goes into the message, as the output may be anything.
    const auto first = said.substr(0, said.find('\n'));
    return refused(fmt::format("it says it is \"{}\", not version {}", first.substr(0, 80), version));
  }
  return {};
}

namespace {

// Unpacks beside the program and switches; on failure the new folder goes and the old stays.
std::expected<void, std::string> install_archive(std::string_view archive, const InstallPlan& plan, std::string_view version) {
  const fs::path parent = plan.program_dir.parent_path();
  // mkdtemp replaces the six X in place, so `pattern` holds the real folder name afterwards.
  std::string pattern = (parent / (unpack_folder_prefix(plan.program_dir) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    return std::unexpected(fmt::format("Could not make a folder for the new version beside {}: {}.", plan.program_dir.string(),
                                       errno_text(errno)));
  }
  const fs::path fresh = pattern;
  auto undo = [&](std::string why) {
    std::error_code ec;
    fs::remove_all(fresh, ec);
    return std::unexpected(std::move(why));
  };
  // The unpacked files may take four times the download limit: a limit of 100 MB allows 400 MB.
  if (auto r = unpack_update_archive(archive, fresh, plan.max_bytes * 4); !r) return undo(r.error());
  struct stat st{};
  // The program must lie at the top of the archive as a regular file under the name of the running
  // one, because the restart uses the same path.
  if (::lstat((fresh / plan.program_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return undo(fmt::format("The update package does not hold the program {}.", plan.program_name));
  }
  // mkdtemp creates the folder with mode 0700; it is about to become the program folder, which
  // others may need to enter.
  if (::chmod(fresh.c_str(), 0755) != 0) return undo(fmt::format("Could not set the mode of {}.", fresh.string()));
  // Only a folder of ours is ever run, and then switched in.
  if (!check_program_folder(fresh)) return undo(package_without_mark());
  // Runs before the switch, so a version that cannot start here costs only its unpacked folder.
  if (auto r = self_test_program(fresh / plan.program_name, version); !r) return undo(r.error());
  // When the switch reports failure, `fresh` still holds the new version, so undo does not touch
  // the old one.
  if (auto r = switch_program_folder(fresh, plan.program_dir); !r) return undo(r.error());
  return {};
}

// Lets the next install start when this one ends, however it ends.
struct InstallTurn {
  std::atomic<bool>& flag;
  ~InstallTurn() { flag.store(false); }
};

}  // namespace

std::expected<void, std::string> download_and_install_update(shell::App& app, const UpdaterSettings& settings,
                                                              const InstallPlan& plan) {
  // The exchange tests and claims in one step. The guard is made only after a successful claim, so
  // a refused call does not clear the flag of the install under way.
  if (app.process().update_installing.exchange(true)) return std::unexpected(std::string(kInstallRunning));
  InstallTurn turn{app.process().update_installing};
  if (meeting_blocks_install(app)) return std::unexpected(std::string(kInstallWaits));
  // Nothing is fetched that could not be installed.
  if (auto own = check_replaceable(plan.program_dir); !own) return std::unexpected(own.error());
  // The service is asked again because the stored offer is recorded without the package's address
  // and signature.
  auto check = check_update_endpoint(settings);
  if (check.kind == CheckKind::Failed) return std::unexpected(check.error);
  // Only a newer version is ever offered, so an older one is never installed.
  if (check.kind == CheckKind::UpToDate || !check.release) return std::unexpected(std::string(kNoUpdateToInstall));
  const RemoteRelease& release = *check.release;
  // Held until the function returns, through download, unpacking and switch.
  velto_base::sync::LockGuard folders(app.process().update_folders);
  if (plan.download_dir.empty()) return std::unexpected(std::string("There is no folder to download the update into."));
  if (auto ok = private_folder(plan.download_dir); !ok) return std::unexpected(ok.error());
  const fs::path file = plan.download_dir / "update.part";
  // The file is removed right after this, on success as on failure, since the package is in memory
  // by then.
  auto bytes = download_package(app, release, file, plan.max_bytes);
  ::unlink(file.c_str());
  if (!bytes) return std::unexpected(bytes.error());
  // The signature comes first: its comment means something only once it is verified, and nothing
  // is unpacked before both checks pass.
  auto verified = verify_minisign(*bytes, settings.public_key, release.signature);
  if (!verified) return std::unexpected(verified.error());
  if (auto v = check_signed_version(verified->trusted_comment, release.version); !v) return std::unexpected(v.error());
  // Asked a second time because a meeting may have begun during the download, which can last up to
  // 30 minutes.
  if (meeting_blocks_install(app)) return std::unexpected(std::string(kInstallWaits));
  const auto reopen = whats_new_reopen_version(release.version, release.notes, settings.running);
  // Stored before the install so that the new version finds it however this process ends; a failed
  // install takes it back below.
  modify_updater_state(app, [&](UpdaterState& s) { s.reopen_whats_new = reopen; });
  if (auto installed = install_archive(*bytes, plan, release.version); !installed) {
    modify_updater_state(app, [](UpdaterState& s) { s.reopen_whats_new.reset(); });
    velto_base::logging::warn(kInstallLog, "the update could not be installed", {{"err", installed.error()}});
    return std::unexpected(installed.error());
  }
  clear_available_update(app);
  velto_base::logging::info(kInstallLog, "update installed; restarting", {{"version", release.version}});
  // The restart is optional: without it the new version is in place and runs at the next start.
  if (plan.restart) plan.restart();
  return {};
}

void sweep_update_leftovers(shell::App& app) {
  // An install under way owns the folders and clears its own download.
  if (!app.process().update_folders.try_lock()) return;
  // Takes over the lock that try_lock has already obtained and releases it at the end; locking
  // again here would block on itself.
  velto_base::sync::LockGuard folders(app.process().update_folders, velto_base::sync::adopt_lock);
  std::optional<fs::path> downloads;
  // Must name the same folder as install_plan, or interrupted downloads would stay behind.
  if (app.paths().data_dir) downloads = *app.paths().data_dir / "updates";
  sweep_update_leftovers(app.paths().program.parent_path(), downloads, app.process().update_on_trial.load());
}

void prepare_for_update_exit(shell::App& app) {
  // The run loop's exit stops the local model server with the program and drains telemetry
  // for up to 1.5 s, as at every exit; then the new version starts from the same path.
  app.process().restart_after_exit.store(true);
  // The restart flag is set before the exit is requested, so that it is in place when the exit is
  // carried out.
  app.shell().exit(0);
}

}  // namespace velto_app_lib::updater

namespace velto_app_lib::updater {
namespace {
namespace json = velto_base::json;
// A total of none means that the server gave no usable length, so a reader of this event must not
// count on a percentage.
constexpr auto kUpdateDownloadProgress = json::Fields{json::req("downloadedBytes", &UpdateDownloadProgress::downloaded_bytes),
                                                      json::req("totalBytes", &UpdateDownloadProgress::total_bytes)};
}  // namespace
}  // namespace velto_app_lib::updater

VELTO_JSON_RECORD(velto_app_lib::updater::UpdateDownloadProgress, "struct UpdateDownloadProgress",
                  velto_app_lib::updater::kUpdateDownloadProgress)
