/*
 * Fetches single files of hub repositories into a local cache and hands back their paths.
 * HubClient::get first asks the cache, which needs no network; on a miss it reads the commit, tag
 * and size from a HEAD answer, downloads the blob under a lock, links it into the commit's
 * snapshot folder and writes the ref last. Blobs are named by their digest, so content can be
 * checked again at any time. Names and header values are validated before they become paths, and
 * files reach their final names by rename, so readers do not see half-written ones.
 */
#include "velto_asr/hub/hub_client.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/http/client.hpp"

namespace velto_asr::hub {
namespace fs = std::filesystem;

namespace {

// An empty string passes, so callers check the length as well.
bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Accepts one path component: a slash is not in the allowed set, and the two dot names that would
// move to another folder are refused. Revisions, both halves of a repository name and commits read
// from disk go through it.
bool safe_name(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

bool valid_repo(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  // Exactly one slash gets through: "a/b/c" splits into "a" and "b/c", and the second half fails
  // on its slash.
  return safe_name(repo.substr(0, slash)) && safe_name(repo.substr(slash + 1));
}

// Repository file names become cache paths: no absolute paths, no climbing out.
bool valid_file(std::string_view file) {
  if (file.empty() || file.front() == '/' || file.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // The bound is inclusive so that a trailing slash is noticed: for "a/" the second round starts
  // at 2, the size, and finds an empty part. Without a trailing slash, start ends one past the
  // size and the loop stops.
  while (start <= file.size()) {
    const auto end = std::min(file.find('/', start), file.size());
    const auto part = file.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (std::any_of(part.begin(), part.end(), [](unsigned char c) { return c < 0x20; })) return false;
    start = end + 1;
  }
  return true;
}

// Slashes stay as they are, so a nested file name keeps its path in the URL; a space becomes %20.
std::string url_path_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// ETag values arrive quoted and sometimes weak: W/"abc".
std::string clean_etag(std::string_view raw) {
  if (raw.starts_with("W/")) raw.remove_prefix(2);
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  return lower(raw);
}

// A cache record (a commit of a ref, a blob's size) is one short line; anything longer is no
// record of ours and reads as none.
constexpr std::size_t kMaxRecordBytes = 4096;

// Missing, unreadable and oversized files all read as no record. Trailing line ends and spaces are
// cut, because the text is used as a folder name or parsed as digits.
std::optional<std::string> read_small_file(const fs::path& path) {
  auto read = velto_base::files::read_whole_file(path, kMaxRecordBytes);
  if (!read) return std::nullopt;
  std::string text = std::move(*read);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// A name next to `path` that no other writer, thread or process, uses at the same time.
fs::path private_sibling(const fs::path& path) {
  // The process id keeps processes apart and the counter keeps threads apart. The result stays in
  // the folder of the target, so the later rename does not cross file systems.
  static std::atomic<std::uint64_t> counter{0};
  return path.string() + fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
}

// Readers see the old content or the new, not a part of it: the text goes to a private file, which
// is closed at the end of the inner block and then renamed over the target.
[[nodiscard]] std::expected<void, std::string> write_atomically(const fs::path& path, std::string_view content) {
  const fs::path tmp = private_sibling(path);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(fmt::format("could not write {}", tmp.string()));
    out << content;
    if (!out.flush()) return std::unexpected(fmt::format("could not write {}", tmp.string()));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    // The reason is saved first because the cleanup below overwrites ec.
    const std::string why = ec.message();
    fs::remove(tmp, ec);
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), why));
  }
  return {};
}

// Holds an exclusive advisory lock on a file for its life, so that two downloads of one blob
// (two threads or two processes) do not write the same partial file.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Blocks until the current holder lets go. Each FileLock opens the file itself, and flock
    // belongs to that opening, so two threads of one process exclude each other as well.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    // Closing the descriptor releases the lock; the lock file stays on disk for the next holder.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The size the hub announced for a blob, kept beside it when it was downloaded, so that a
// blob cut short later is noticed without asking the hub.
fs::path size_record(const fs::path& blob) { return blob.string() + ".size"; }

std::optional<std::uint64_t> recorded_size(const fs::path& blob) {
  auto text = read_small_file(size_record(blob));
  // Nineteen digits are the most that are sure to fit in 64 bits, so the conversion below cannot
  // overflow. Anything else counts as no record.
  if (!text || text->empty() || !std::all_of(text->begin(), text->end(), ::isdigit) || text->size() > 19) {
    return std::nullopt;
  }
  return std::strtoull(text->c_str(), nullptr, 10);
}

[[nodiscard]] std::expected<FileMeta, HubError> fetch_meta(const std::string& url, std::string_view file) {
  // Redirects are not followed because the commit and linked-file headers are read from the hub's
  // own answer, not from the storage server it may point to. A 3xx status is therefore accepted by
  // read_file_meta.
  auto head = velto_base::http::send({.method = "HEAD", .url = url, .follow_redirects = false});
  if (!head) return std::unexpected(HubError{fmt::format("request for {} failed: {}", url, head.error().message)});
  return read_file_meta(*head, url, file);
}

}  // namespace

std::expected<FileMeta, HubError> read_file_meta(const velto_base::http::Response& head, std::string_view url,
                                                 std::string_view file) {
  if (head.status == 404) return std::unexpected(HubError{fmt::format("{} was not found on the hub ({})", file, url)});
  if (head.status >= 400) {
    return std::unexpected(HubError{fmt::format("the hub answered HTTP {} for {}", head.status, url)});
  }
  FileMeta meta;
  meta.commit = lower(head.header("x-repo-commit").value_or(""));
  if (meta.commit.size() != 40 || !is_hex(meta.commit)) {
    return std::unexpected(HubError{fmt::format("the hub sent no valid commit id for {}", url)});
  }
  // The linked tag comes first, as it describes the content itself when the hub redirects to
  // storage. Its length later selects the digest: 64 hex digits mean SHA-256, 40 mean a git blob
  // SHA-1.
  meta.etag = clean_etag(head.header("x-linked-etag").value_or(head.header("etag").value_or("")));
  if ((meta.etag.size() != 40 && meta.etag.size() != 64) || !is_hex(meta.etag)) {
    return std::unexpected(HubError{fmt::format("the hub sent no valid file tag for {}", url)});
  }
  const auto size = head.header("x-linked-size").or_else([&] { return head.header("content-length"); });
  // Without a usable number size_known keeps its default, and the digest alone decides whether the
  // download is right.
  if (size && !size->empty() && std::all_of(size->begin(), size->end(), ::isdigit)) {
    meta.size = std::strtoull(size->c_str(), nullptr, 10);
    meta.size_known = true;
  }
  return meta;
}

namespace {

// Feeds the bytes already in `path` to the hash; false when they cannot all be read.
bool hash_prefix(const fs::path& path, velto_base::digest::Sha256& hasher) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 20);
  while (in) {
    // The last read is usually short and sets the fail state, yet gcount still tells how many
    // bytes arrived, so they are hashed before the loop tests the stream. Reaching the end of the
    // file is what separates success from a read error.
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return in.eof();
}

// Expects the caller to hold the lock for this blob, since the partial file has one fixed name.
// The blob appears under its own name only after size and digest have matched.
[[nodiscard]] std::expected<void, HubError> download_blob(const std::string& url, std::string_view file, const FileMeta& meta,
                                            const fs::path& blob, const Progress& progress) {
  const fs::path partial = blob.string() + ".incomplete";
  std::error_code ec;
  std::uint64_t have = fs::exists(partial, ec) ? fs::file_size(partial, ec) : 0;
  if (ec) have = 0;
  // More bytes than announced cannot be a prefix of this file, so the download starts over. An
  // equal size is kept: the range then starts at the end, which a server may answer with 416.
  if (meta.size_known && have > meta.size) {
    fs::remove(partial, ec);
    have = 0;
  }

  // A partial file from an interrupted download is continued where it stopped.
  velto_base::http::Request request{.url = url};
  // Offsets count from zero, so with 100 bytes on disk "bytes=100-" asks for the first missing
  // one.
  if (have > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", have));

  std::ofstream out;
  std::uint64_t done = have;
  bool write_failed = false;
  // A SHA-256 tag is checked as the bytes arrive, so the file is not read a second time; the
  // part kept from an interrupted download is hashed first.
  const bool stream_hash = meta.etag.size() == 64;
  std::optional<velto_base::digest::Sha256> hasher;
  auto open_for = [&](long status) {
    // A server may ignore the range and send the whole file with 200. Appending that to the old
    // part would corrupt it, so only a 206 resumes; otherwise the file is truncated and the count
    // goes back to zero.
    const bool resume = have > 0 && status == 206;
    if (!resume) done = 0;
    if (stream_hash) {
      hasher.emplace();
      // If the old part cannot be hashed, the running hash is dropped and the digest is taken from
      // the finished file instead.
      if (resume && !hash_prefix(partial, *hasher)) hasher.reset();
    }
    out.open(partial, std::ios::binary | (resume ? std::ios::app : std::ios::trunc));
    return static_cast<bool>(out);
  };
  auto sink = [&](long status, std::string_view chunk) {
    if (status != 200 && status != 206) return true;  // an error page: read and dropped
    // The file is opened at the first accepted chunk, not before the request, so an error answer
    // leaves the partial file untouched.
    if (!out.is_open() && !open_for(status)) {
      write_failed = true;
      return false;
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      write_failed = true;
      return false;
    }
    if (hasher) hasher->update(chunk);
    done += chunk.size();
    if (progress) progress(done, meta.size);
    return true;
  };
  auto response = velto_base::http::send(request, sink);
  const bool wrote = out.is_open();
  if (wrote) out.close();
  // Tested before the response, so a transfer that the sink stopped is reported as a local write
  // failure and not as a network one.
  if (write_failed) {
    return std::unexpected(HubError{fmt::format("could not write {}", partial.string())});
  }
  // The partial file is left in place here, so the next call can resume from it.
  if (!response) {
    return std::unexpected(HubError{fmt::format("download of {} was interrupted: {}", file, response.error().message)});
  }
  // 416: the partial file already holds every byte; only the checks below remain.
  const bool complete_already = have > 0 && response->status == 416;
  if (response->status != 200 && response->status != 206 && !complete_already) {
    return std::unexpected(HubError{fmt::format("the hub answered HTTP {} for {}", response->status, url)});
  }
  // With no body the sink is not called and no file was opened. A 200 then means an empty file, so
  // old bytes are cleared; a 206 keeps an existing partial file.
  if (!complete_already && !wrote && (response->status == 200 || !fs::exists(partial, ec))) {
    std::ofstream(partial, std::ios::binary | std::ios::trunc);  // an empty body
  }

  const std::uint64_t got = fs::file_size(partial, ec);
  if (ec) return std::unexpected(HubError{fmt::format("could not read the downloaded {}: {}", file, ec.message())});
  if (meta.size_known && got != meta.size) {
    // Removed so that the next attempt starts clean and does not resume from bytes already known
    // to be wrong.
    fs::remove(partial, ec);
    return std::unexpected(HubError{fmt::format("downloaded {} has {} bytes, expected {}", file, got, meta.size)});
  }
  std::expected<std::string, std::string> digest;
  if (hasher && wrote) {
    digest = hasher->finish_hex();
  } else {
    // Taken from the file when no running hash covers it: after a 416, after an empty body, or for
    // a git tag, whose hash begins with the length of the content.
    digest = stream_hash ? velto_base::digest::sha256_file_hex(partial) : velto_base::digest::git_blob_sha1_file_hex(partial);
  }
  if (!digest) return std::unexpected(HubError{fmt::format("could not read the downloaded {}: {}", file, digest.error())});
  if (*digest != meta.etag) {
    fs::remove(partial, ec);
    return std::unexpected(
        HubError{fmt::format("downloaded {} does not match its digest: expected {}, got {}", file, meta.etag, *digest)});
  }
  fs::rename(partial, blob, ec);
  if (ec) return std::unexpected(HubError{fmt::format("could not store {} in the cache: {}", file, ec.message())});
  // Without the record the blob is still checked against the hub's answer when it is reused.
  (void)write_atomically(size_record(blob), std::to_string(got));
  return {};
}

// A blob already in the cache is used again only when it is what the hub announces: the
// same size and the digest its name promises.
bool blob_intact(const fs::path& blob, const FileMeta& meta) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(blob, ec);
  if (ec) return false;
  // The size the hub announces now wins over the recorded one. Comparing sizes first spares
  // hashing a large file that was plainly cut short.
  const auto expected = meta.size_known ? std::optional<std::uint64_t>(meta.size) : recorded_size(blob);
  if (expected && size != *expected) return false;
  auto digest = meta.etag.size() == 64 ? velto_base::digest::sha256_file_hex(blob)
                                       : velto_base::digest::git_blob_sha1_file_hex(blob);
  return digest && *digest == meta.etag;
}

}  // namespace

std::expected<fs::path, std::string> profile_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // The strings that pw points to live in this buffer, so the folder is copied into a path before
  // the function returns.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::unexpected(std::string("could not resolve the current user's home directory"));
}

std::string default_endpoint() {
  if (const char* e = std::getenv("HF_ENDPOINT"); e && *e) {
    std::string s(e);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }
  return std::string(kPublicEndpoint);
}

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::expected<fs::path, std::string> expand_home(const std::string& value) {
  // Just "~" and "~/..." are expanded; "~name/x" stays a literal path.
  if (value != "~" && !value.starts_with("~/")) return fs::path(value);
  auto home = profile_dir();
  if (!home) return std::unexpected(home.error());
  return value == "~" ? *home : *home / value.substr(2);
}

// For example, "owner/name" becomes "models--owner--name", a single folder level.
std::string repo_folder_name(std::string_view repo) {
  std::string name = "models--";
  for (char c : repo) {
    if (c == '/') {
      name += "--";
    } else {
      name.push_back(c);
    }
  }
  return name;
}

}  // namespace

// The first variable that is set and not empty wins. HF_HUB_CACHE names the cache itself, while
// the others name a parent: HF_HOME=/data gives /data/hub, and XDG_CACHE_HOME=/data gives
// /data/huggingface/hub.
std::expected<fs::path, std::string> cache_root() {
  if (auto hub = env_value("HF_HUB_CACHE")) return expand_home(*hub);
  if (auto home = env_value("HF_HOME")) {
    auto base = expand_home(*home);
    if (!base) return base;
    return *base / "hub";
  }
  if (auto xdg = env_value("XDG_CACHE_HOME")) {
    auto base = expand_home(*xdg);
    if (!base) return base;
    return *base / "huggingface" / "hub";
  }
  auto home = profile_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".cache" / "huggingface" / "hub";
}

std::expected<HubCache, std::string> default_cache() {
  auto root = cache_root();
  if (!root) return std::unexpected(root.error());
  return HubCache(std::move(*root));
}

fs::path HubCache::repo_folder(std::string_view repo) const { return root_ / repo_folder_name(repo); }

fs::path HubCache::lock_folder(std::string_view repo) const { return root_ / ".locks" / repo_folder_name(repo); }

// Works from disk alone: refs/<revision> holds a commit, which names the snapshot folder with the
// file. No result means that the file should be fetched, whatever the reason.
std::optional<fs::path> HubCache::cached_file(std::string_view repo, std::string_view revision,
                                              std::string_view file) const {
  if (!valid_repo(repo) || !safe_name(revision) || !valid_file(file)) return std::nullopt;
  const fs::path folder = repo_folder(repo);
  const auto commit = read_small_file(folder / "refs" / std::string(revision));
  // The commit comes from a file on disk and becomes part of a path, so it is checked like a name
  // from a caller.
  if (!commit || !safe_name(*commit)) return std::nullopt;
  fs::path path = folder / "snapshots" / *commit / std::string(file);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  // A linked blob whose size differs from the one recorded at download was cut short or
  // replaced: not cached, so the next fetch repairs it.
  if (fs::is_symlink(path, ec)) {
    const fs::path blob = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    // A blob without a record is accepted as it is, since there is nothing to compare it with
    // offline.
    if (auto want = recorded_size(blob)) {
      const auto have = fs::file_size(blob, ec);
      if (ec || have != *want) return std::nullopt;
    }
  }
  return path;
}

std::expected<HubClient, HubError> HubClient::create(HubCache cache, std::string endpoint) {
  std::error_code ec;
  fs::create_directories(cache.root(), ec);
  if (ec) {
    return std::unexpected(
        HubError{fmt::format("could not create the cache folder {}: {}", cache.root().string(), ec.message())});
  }
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return HubClient(std::move(cache), std::move(endpoint));
}

std::expected<fs::path, HubError> HubClient::get(const RepoRef& ref, std::string_view file,
                                                 const Progress& progress) const {
  if (!valid_repo(ref.repo)) return std::unexpected(HubError{fmt::format("invalid repository name {:?}", ref.repo)});
  if (!safe_name(ref.revision)) return std::unexpected(HubError{fmt::format("invalid revision {:?}", ref.revision)});
  if (!valid_file(file)) return std::unexpected(HubError{fmt::format("invalid file name {:?}", file)});
  if (auto cached = cache_.cached_file(ref.repo, ref.revision, file)) return *cached;

  const std::string url =
      fmt::format("{}/{}/resolve/{}/{}", endpoint_, url_path_encode(ref.repo), ref.revision, url_path_encode(file));
  auto meta = fetch_meta(url, file);
  if (!meta) return std::unexpected(meta.error());
  // When the revision is itself a full commit, the answer must be for that commit; a branch or tag
  // name may resolve to any.
  if (ref.revision.size() == 40 && is_hex(ref.revision) && lower(ref.revision) != meta->commit) {
    return std::unexpected(HubError{
        fmt::format("the hub answered for commit {} when {} was asked for", meta->commit, ref.revision)});
  }

  const fs::path folder = cache_.repo_folder(ref.repo);
  const fs::path blobs = folder / "blobs";
  const fs::path snapshot = folder / "snapshots" / meta->commit / std::string(file);
  std::error_code ec;
  fs::create_directories(blobs, ec);
  if (!ec) fs::create_directories(snapshot.parent_path(), ec);
  if (!ec) fs::create_directories(folder / "refs", ec);
  if (ec) return std::unexpected(HubError{fmt::format("could not create {}: {}", folder.string(), ec.message())});

  // Named by content, so files or commits of this repository with the same tag share one blob and
  // one lock.
  const fs::path blob = blobs / meta->etag;
  const fs::path locks = cache_.lock_folder(ref.repo);
  fs::create_directories(locks, ec);
  if (ec) return std::unexpected(HubError{fmt::format("could not create {}: {}", locks.string(), ec.message())});
  bool fetched = false;
  {
    const fs::path lock_path = locks / (meta->etag + ".lock");
    FileLock lock(lock_path);
    if (!lock.held()) return std::unexpected(HubError{fmt::format("could not lock {}", lock_path.string())});
    // Checked after the lock is taken: a caller that waited while another downloaded the blob
    // finds it complete here and skips its own download.
    if (fs::exists(blob, ec) && !blob_intact(blob, *meta)) {
      fs::remove(blob, ec);
      fs::remove(size_record(blob), ec);
    }
    if (!fs::exists(blob, ec)) {
      if (auto done = download_blob(url, file, *meta, blob, progress); !done) return std::unexpected(done.error());
      fetched = true;
    }
  }

  // A copy standing in for a link holds the old bytes of a blob fetched again.
  if (fetched && !fs::is_symlink(snapshot, ec) && fs::exists(snapshot, ec)) fs::remove(snapshot, ec);
  // A dangling link counts as missing because exists follows links; the rename below then replaces
  // it.
  if (!fs::exists(snapshot, ec)) {
    // Made under a private name and renamed into place, so concurrent fetches of one file
    // (or a dangling link left behind) never collide.
    const fs::path staged = private_sibling(snapshot);
    // A relative target, such as ../../blobs/<tag> for a file at the top of the snapshot, still
    // resolves when the whole cache folder is moved.
    const fs::path target = fs::relative(blob, snapshot.parent_path(), ec);
    if (!ec) fs::create_symlink(target, staged, ec);
    if (ec) {
      // Where links cannot be made, the snapshot gets a full copy of the blob instead.
      ec.clear();
      fs::copy_file(blob, staged, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec) fs::rename(staged, snapshot, ec);
    if (ec) {
      const std::string why = ec.message();
      fs::remove(staged, ec);
      return std::unexpected(HubError{fmt::format("could not place {}: {}", snapshot.string(), why)});
    }
  }
  // Written last because cached_file starts from this record: a fetch that failed earlier does not
  // point the revision at a commit whose file is not in place yet.
  if (auto wrote = write_atomically(folder / "refs" / ref.revision, meta->commit); !wrote) {
    return std::unexpected(HubError{wrote.error()});
  }
  return snapshot;
}

}  // namespace velto_asr::hub
