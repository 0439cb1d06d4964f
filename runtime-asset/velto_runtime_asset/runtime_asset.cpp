/*
 * Checks that a runtime folder on disk matches a pinned build, and finds the server executable
 * inside the application's resources. The manifest text and the walked folder are both turned into
 * lists of TreeEntry, so the check comes down to comparing path, kind and value.
 * verify_bundled_runtime hashes the executable first; check_runtime_tree then parses the manifest,
 * walks the disk and looks for differences in both directions. No result is kept between calls, so
 * each check reads and hashes the files again. Failures come back as values, with the text of the
 * first difference met.
 */
#include "velto_runtime_asset/runtime_asset.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_runtime_asset {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBlock = 1024 * 1024;
// SHA-256 of empty input: an empty ".gitkeep" may sit at the root of a folder named llama-runtime.
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The path is recorded before it is tested, so `searched` lists every place in order, a hit
// included. With the error code overload a missing path gives false instead of an exception. Links
// are followed: a link to a regular file counts, a folder of that name does not.
bool probe(const fs::path& path, std::vector<fs::path>& searched) {
  searched.push_back(path);
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

// The file's digest in 1 MiB blocks through one buffer; the error is the system's text.
[[nodiscard]] std::expected<std::string, std::pair<bool, std::string>> hash_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The bool tells the stage that failed, true for opening and false for reading; verify_sha256
  // picks its wording by it.
  if (!in) return std::unexpected(std::pair{true, std::system_category().message(errno)});
  velto_base::digest::Sha256 sha;
  std::vector<char> buffer(kBlock);
  while (in) {
    // A short read sets the end-of-file state but still reports its bytes through gcount, so the
    // last block is hashed before the loop ends. A file of 1.5 MiB takes two passes, of 1048576
    // and 524288 bytes; an empty one takes one pass with n = 0.
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = in.gcount();
    if (n > 0) sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (in.bad()) return std::unexpected(std::pair{false, std::system_category().message(errno)});
  }
  return sha.finish_hex();
}

// Joins the parts with "/" whatever the platform's separator, because the result is compared as
// text with manifest paths.
std::string relative_text(const fs::path& rel) {
  std::string out;
  for (const auto& part : rel) {
    if (!out.empty()) out += "/";
    out += part.string();
  }
  return out;
}

// Goes depth first and appends to `out`. Folders add no entry of their own, so an empty folder is
// invisible to the check. The first error ends the whole walk and may leave `out` half filled.
[[nodiscard]] std::expected<void, RuntimeAssetError> walk_runtime_tree(const fs::path& root, const fs::path& folder,
                                                                       std::vector<TreeEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(RuntimeAssetError{fmt::format("{}: {}", folder.string(), ec.message()), RuntimeAssetError::Kind::Io});
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    // The status of the link itself, not of its target: a link to a folder is recorded as a link
    // and not entered, so a link pointing back up the tree cannot make the walk endless.
    const auto status = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(RuntimeAssetError{fmt::format("{}: {}", path.string(), ec.message()), RuntimeAssetError::Kind::Io});
    // Works on the text of the paths alone. `root` is passed down unchanged, so with root /a/rt
    // the file /a/rt/lib/x.so gives lib/x.so at any depth.
    const fs::path rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") {
      return std::unexpected(RuntimeAssetError{fmt::format("{} escaped the runtime tree root", path.string())});
    }
    if (fs::is_symlink(status)) {
      const auto target = fs::read_symlink(path, ec);
      if (ec) return std::unexpected(RuntimeAssetError{fmt::format("{}: {}", path.string(), ec.message()), RuntimeAssetError::Kind::Io});
      out.push_back({relative_text(rel), TreeEntry::Kind::Symlink, target.string()});
    } else if (fs::is_directory(status)) {
      if (auto sub = walk_runtime_tree(root, path, out); !sub) return sub;
    } else {
      auto digest = hash_file(path);
      if (!digest) {
        return std::unexpected(RuntimeAssetError{fmt::format("{}: {}", path.string(), digest.error().second), RuntimeAssetError::Kind::Io});
      }
      out.push_back({relative_text(rel), TreeEntry::Kind::File, std::move(*digest)});
    }
  }
  // A failed increment makes the iterator equal to the end, so the loop stops as if the folder
  // were finished; this test tells the two apart.
  if (ec) return std::unexpected(RuntimeAssetError{fmt::format("{}: {}", folder.string(), ec.message()), RuntimeAssetError::Kind::Io});
  return {};
}

// Lookups are linear and do not need the order; sorting makes the first reported difference
// independent of how the system lists a folder. Being stable, it keeps lines with the same path in
// manifest order.
void sort_entries(std::vector<TreeEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
}

// The first entry with the path wins. The pointer leads into `entries` and holds only while that
// vector is left unchanged.
const TreeEntry* find_entry(const std::vector<TreeEntry>& entries, std::string_view path) {
  for (const auto& e : entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// The digest of the manifest file that a manifest link leads to, through links if need be.
std::optional<std::string> resolve_manifest_link(const std::vector<TreeEntry>& manifest, std::string path) {
  // Each step follows one link, and a chain without a loop visits an entry at most once, so
  // manifest.size() steps are enough. Two links naming each other give up after two steps.
  for (std::size_t step = 0; step < manifest.size(); ++step) {
    const TreeEntry* e = find_entry(manifest, path);
    if (!e) return std::nullopt;
    if (e->kind == TreeEntry::Kind::File) return e->value;
    if (e->value.starts_with("/")) return std::nullopt;
    std::vector<std::string> parts;
    std::stringstream current(path);
    for (std::string part; std::getline(current, part, '/');) parts.push_back(part);
    // Drops the link's own name, since its target is relative to the folder that holds it. For
    // lib/a.so with target ../b.so the parts go from lib, a.so to lib, then to none at "..", then
    // to b.so.
    if (!parts.empty()) parts.pop_back();
    std::stringstream target(e->value);
    for (std::string part; std::getline(target, part, '/');) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // Climbing above the root leaves the manifest's tree, so there is no digest to give.
        if (parts.empty()) return std::nullopt;
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    }
    path.clear();
    for (const auto& p : parts) path += (path.empty() ? "" : "/") + p;
  }
  return std::nullopt;
}

// Unset and empty look alike to the caller, so an empty variable also means no override.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

// The default `pinned` argument of locate_bundled_runtime follows this, so a plain call searches
// nothing.
std::optional<RuntimePin> pinned_runtime() { return std::nullopt; }

std::expected<RuntimePin, std::string> runtime_pin_from_manifest(std::string manifest, std::string build_tag) {
  auto entries = parse_runtime_manifest(manifest);
  if (!entries) return std::unexpected(entries.error().message);
  const TreeEntry* server = find_entry(*entries, SERVER_FILE_NAME);
  // The line must be an "f" line: on a link the value is a target, which cannot serve as the
  // server's digest.
  if (!server || server->kind != TreeEntry::Kind::File) {
    return std::unexpected(fmt::format("the runtime manifest has no line for {}", SERVER_FILE_NAME));
  }
  // The entries own copies of their text, so moving the manifest into the pin leaves server->value
  // intact.
  return RuntimePin{std::move(build_tag), server->value, std::move(manifest)};
}

std::expected<std::optional<RuntimeOverride>, std::string> runtime_pin_from_env() {
  const std::string folder = env("VELTO_LLAMA_RUNTIME_DIR");
  const std::string manifest_path = env("VELTO_LLAMA_RUNTIME_MANIFEST");
  if (folder.empty() || manifest_path.empty()) return std::optional<RuntimeOverride>{};
  // A manifest lists a runtime's files and digests: some kilobytes, never near this bound.
  constexpr std::size_t kMaxManifestBytes = 4u << 20;
  auto text = velto_base::files::read_whole_file(manifest_path, kMaxManifestBytes);
  if (!text) return std::unexpected(fmt::format("could not read the runtime manifest {}: {}", manifest_path, text.error().message()));
  // The tag appears in later messages, which then speak of the pinned local build.
  auto pin = runtime_pin_from_manifest(*text, "local");
  if (!pin) return std::unexpected(pin.error());
  return std::optional<RuntimeOverride>(RuntimeOverride{folder, std::move(*pin)});
}

RuntimeLookup locate_bundled_runtime(const fs::path& resources, bool pinned) {
  RuntimeLookup lookup;
  if (!pinned) return lookup;
  // The first hit wins, and the first folder is searched at both levels before the second is
  // looked at.
  for (const fs::path& candidate : {resources / "resources" / "llama-runtime", resources / "llama-runtime"}) {
    if (probe(candidate / SERVER_FILE_NAME, lookup.searched)) {
      lookup.found = candidate / SERVER_FILE_NAME;
      return lookup;
    }
    std::error_code ec;
    fs::directory_iterator it(candidate, ec);
    // A folder that is missing or cannot be listed is passed over; its direct probe is already in
    // `searched`.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Plain files are probed as if they were folders too, which finds nothing but adds a path to
      // `searched`. If several subfolders hold a server, the one the system lists first is taken.
      if (probe(it->path() / SERVER_FILE_NAME, lookup.searched)) {
        lookup.found = it->path() / SERVER_FILE_NAME;
        return lookup;
      }
    }
  }
  return lookup;
}

std::string runtime_lookup_error_fmt(const RuntimeLookup& lookup) {
  if (lookup.found) return fmt::format("found at {}", lookup.found->string());
  // An empty list means that nothing was pinned, because a pinned lookup probes at least two paths
  // before it fails.
  if (lookup.searched.empty()) {
    return fmt::format("no llama-server build is pinned for this target ({}), so local cleanup cannot run here",
                       lookup.target);
  }
  std::string paths;
  for (const auto& p : lookup.searched) paths += (paths.empty() ? "" : ", ") + p.string();
  return fmt::format("not found for target {}; searched: {}", lookup.target, paths);
}

std::expected<void, RuntimeAssetError> verify_sha256(const fs::path& path, std::string_view expected) {
  auto digest = hash_file(path);
  if (!digest) {
    return std::unexpected(RuntimeAssetError{
        digest.error().first ? fmt::format("could not read {} for verification: {}", path.string(), digest.error().second)
                             : fmt::format("could not hash {}: {}", path.string(), digest.error().second)});
  }
  // The digests are compared as text, so the same digest in upper case is a mismatch.
  if (*digest != expected) {
    return std::unexpected(
        RuntimeAssetError{fmt::format("sha256 mismatch for {}: expected {}, got {}", path.string(), expected, *digest)});
  }
  return {};
}

// A line is a kind letter, a space, a value, a space and a path. Text without entries gives an
// empty list, not an error, and one malformed line rejects the whole manifest.
std::expected<std::vector<TreeEntry>, RuntimeAssetError> parse_runtime_manifest(std::string_view text) {
  std::vector<TreeEntry> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the end is trimmed. A leading space stays and makes the line malformed, even before a
    // "#".
    line = velto_base::text::trim_end(line);
    if (line.empty() || line.front() == '#') {
      if (end == text.size()) break;
      continue;
    }
    auto malformed = [&] {
      return std::unexpected(RuntimeAssetError{fmt::format("malformed runtime manifest line: {}", line)});
    };
    // The first space must follow a single letter: "ff abc p" has it at 2 and is refused.
    const auto first = line.find(' ');
    if (first != 1) return malformed();
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return malformed();
    const char kind = line[0];
    if (kind != 'f' && kind != 'l') return malformed();
    // Only the first two spaces divide the line, so a path may hold spaces. In "f abc my file.dll"
    // they are at 1 and 5, giving the value abc and the path my file.dll.
    entries.push_back({std::string(line.substr(second + 1)), kind == 'f' ? TreeEntry::Kind::File : TreeEntry::Kind::Symlink,
                       std::string(line.substr(first + 1, second - first - 1))});
    if (end == text.size()) break;
  }
  sort_entries(entries);
  return entries;
}

std::expected<std::vector<TreeEntry>, RuntimeAssetError> collect_runtime_tree(const fs::path& root) {
  std::vector<TreeEntry> entries;
  if (auto walked = walk_runtime_tree(root, root, entries); !walked) return std::unexpected(walked.error());
  sort_entries(entries);
  return entries;
}

std::string tree_entry_kind_text(const TreeEntry& entry) {
  return entry.kind == TreeEntry::Kind::File ? "file " + entry.value : "symlink -> " + entry.value;
}

std::expected<void, RuntimeAssetError> check_runtime_tree(const fs::path& root, std::string_view manifest_text,
                                                          std::string_view build_tag) {
  auto manifest = parse_runtime_manifest(manifest_text);
  if (!manifest) return std::unexpected(manifest.error());
  auto disk = collect_runtime_tree(root);
  if (!disk) return std::unexpected(disk.error());
  auto differ = [&](std::string difference) {
    return std::unexpected(RuntimeAssetError{fmt::format(
        "the bundled local model runtime does not match the pinned {} build: {}", build_tag, difference)});
  };
  // First pass: everything the manifest lists must be on disk. The second pass below finds what
  // the disk holds beyond it.
  for (const auto& want : *manifest) {
    const TreeEntry* have = find_entry(*disk, want.path);
    if (!have) return differ(fmt::format("{} is missing", want.path));
    if (have->kind == want.kind && have->value == want.value) continue;
    // A copy that follows links leaves a plain file where the manifest has a link. It is accepted
    // if its digest is that of the file the link leads to; a link on disk in place of a listed
    // file is not.
    if (want.kind == TreeEntry::Kind::Symlink && have->kind == TreeEntry::Kind::File) {
      auto digest = resolve_manifest_link(*manifest, want.path);
      if (digest && *digest == have->value) continue;
    }
    return differ(fmt::format("{} is {} but the pinned tree has {}", want.path, tree_entry_kind_text(*have),
                              tree_entry_kind_text(want)));
  }
  // A path ending in a separator has an empty filename, so for x/llama-runtime/ the name is taken
  // from the parent path.
  const bool gitkeep_allowed = root.filename() == "llama-runtime" ||
                               (root.filename().empty() && root.parent_path().filename() == "llama-runtime");
  for (const auto& have : *disk) {
    if (find_entry(*manifest, have.path)) continue;
    if (gitkeep_allowed && have.path == ".gitkeep" && have.kind == TreeEntry::Kind::File && have.value == kEmptySha256) {
      continue;
    }
    return differ(fmt::format("{} ({}) is not part of the pinned tree", have.path, tree_entry_kind_text(have)));
  }
  return {};
}

std::expected<void, RuntimeAssetError> verify_bundled_runtime(const fs::path& server_exe, const RuntimePin& pin) {
  // The executable comes first, so a wrong server is reported as such before the rest of the
  // folder is walked.
  if (auto own = verify_sha256(server_exe, pin.server_sha256); !own) {
    return std::unexpected(RuntimeAssetError{fmt::format("the bundled local model server does not match the pinned {} build: {}",
                                                         pin.build_tag, own.error().message)});
  }
  if (!server_exe.has_parent_path()) return {};
  return check_runtime_tree(server_exe.parent_path(), pin.manifest, pin.build_tag);
}

}  // namespace velto_runtime_asset
