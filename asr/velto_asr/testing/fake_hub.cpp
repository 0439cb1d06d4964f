// The fake model hub's server, compiled into the velto_asr_fake_hub library.
#include "velto_asr/testing/fake_hub.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "velto_base/testing/loopback_http.hpp"

namespace velto_asr::testing {

// The handler captures `this`, so a State must stay at one address; FakeHub keeps it behind a
// pointer. Requests arrive on the server's threads while tests call from their own, and mu_ guards
// the tables and counters between them.
struct FakeHub::State {
  // Routed by hand, not by a pattern route: std::regex would cost seconds of compile time.
  // Anything else is left to the server, which answers 404.
  State() {
    server_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      auto route = (req.method == "GET" || req.method == "HEAD") ? resolve_route(req.path) : std::nullopt;
      if (!route) return httplib::Server::HandlerResponse::Unhandled;
      serve(req, res, *route);
      return httplib::Server::HandlerResponse::Handled;
    });
  }

  struct File {
    std::string content;
    bool lfs;
  };

  struct Route {
    std::string owner, repo, revision, name;
  };

  // "/<owner>/<repo>/resolve/<revision>/<file>", the file name possibly with folders.
  static std::optional<Route> resolve_route(const std::string& path) {
    // Finds the slash that ends the segment starting at `from`; an empty segment or a missing
    // slash is no match.
    auto segment = [&](std::size_t from) -> std::optional<std::size_t> {
      const auto end = path.find('/', from);
      if (end == std::string::npos || end == from) return std::nullopt;
      return end;
    };
    if (path.empty() || path[0] != '/') return std::nullopt;
    const auto owner_end = segment(1);
    if (!owner_end) return std::nullopt;
    const auto repo_end = segment(*owner_end + 1);
    // "/resolve/" is nine characters and includes the slash at repo_end, so the revision starts at
    // repo_end + 9.
    if (!repo_end || path.compare(*repo_end, 9, "/resolve/") != 0) return std::nullopt;
    const auto revision_end = segment(*repo_end + 9);
    if (!revision_end) return std::nullopt;
    std::string name = path.substr(*revision_end + 1);
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    // For "/o/r/resolve/main/a/b.onnx" the ends are 2, 4 and 17, which gives "o", "r", "main" and
    // "a/b.onnx".
    return Route{path.substr(1, *owner_end - 1), path.substr(*owner_end + 1, *repo_end - *owner_end - 1),
                 path.substr(*repo_end + 9, *revision_end - *repo_end - 9), std::move(name)};
  }

  // The start of "bytes=<digits>-", or none for any other range.
  static std::optional<std::uint64_t> open_range_start(const std::string& range) {
    constexpr std::string_view prefix = "bytes=";
    // The shortest match is "bytes=0-": the prefix, one digit and the dash. "bytes=0-99" has an
    // end and so gives none.
    if (range.size() < prefix.size() + 2 || !range.starts_with(prefix) || !range.ends_with('-')) return std::nullopt;
    const auto digits = range.substr(prefix.size(), range.size() - prefix.size() - 1);
    // Needed because std::stoull stops at the first non-digit: "bytes=1-2-" would otherwise be
    // read as 1.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(digits);
  }

  static std::string key(const std::string& repo, const std::string& commit, const std::string& name) {
    return repo + "@" + commit + ":" + name;
  }

  void serve(const httplib::Request& req, httplib::Response& res, const Route& route) {
    // Held until serve returns. The content provider below runs later, without the lock, so it
    // captures its own data and touches no table.
    std::lock_guard lock(mu_);
    // Counted before the lookup, so HEADs and requests for unknown files count too; a path that is
    // no resolve route does not.
    ++requests_;
    if (req.has_header("Authorization")) ++authorized_;
    const std::string repo = route.owner + "/" + route.repo;
    std::string commit = route.revision;
    const std::string& name = route.name;
    // A revision that is not a known branch is taken as the commit itself. The lookup is done
    // once, so a branch can't point to another branch.
    if (auto b = branches_.find(repo + "@" + commit); b != branches_.end()) commit = b->second;
    auto it = files_.find(key(repo, commit, name));
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    const File& file = it->second;
    // Computed from the stored content, before any corruption, so a corrupted body no longer
    // matches the announced tag.
    std::string tag = file.lfs ? velto_base::digest::sha256_hex(file.content) : velto_base::digest::git_blob_sha1_hex(file.content);
    // Keeps the length, 64 characters for SHA-256 or 40 for SHA-1, so the false tag still looks
    // like a digest of its kind.
    if (digest_lie_.count(name)) tag = std::string(tag.size(), 'a');
    std::uint64_t size = file.content.size();
    if (auto s = size_lie_.find(name); s != size_lie_.end()) size = s->second;
    // The resolved commit, so a client that asked for a branch learns which commit it got.
    res.set_header("X-Repo-Commit", commit);
    if (file.lfs) {
      res.set_header("X-Linked-Etag", "\"" + tag + "\"");
      res.set_header("X-Linked-Size", std::to_string(size));
    } else {
      res.set_header("ETag", "\"" + tag + "\"");
    }
    // Returns before the GET bookkeeping: a HEAD is not counted in gets_ and does not use up an
    // ordered interruption.
    if (req.method == "HEAD") {
      res.set_content(file.content, "application/octet-stream");
      return;
    }

    ++gets_[name];
    std::string body = file.content;
    // XOR with a nonzero value is sure to change the byte, while the length stays right; only the
    // digest can reveal it.
    if (corrupt_.count(name) && !body.empty()) body[0] = static_cast<char>(body[0] ^ 0x5a);
    // cpp-httplib answers ranged requests itself (206 and Content-Range); we only record them
    // and refuse a range that starts at or past the end.
    if (req.has_header("Range")) {
      const std::string range = req.get_header_value("Range");
      ranges_[name].push_back(range);
      // With a 10-byte body "bytes=10-" is refused and "bytes=9-" goes on. A refusal leaves an
      // ordered interruption in place for the next GET.
      if (auto start = open_range_start(range); start && *start >= body.size()) {
        res.status = 416;
        return;
      }
    }
    // Shared with the provider, which still needs the body after this function has returned.
    auto shared = std::make_shared<std::string>(std::move(body));
    std::optional<std::size_t> stop;
    if (auto i = interrupt_.find(name); i != interrupt_.end()) {
      stop = i->second;
      // Erased as soon as it is taken, so a retry of the same file gets through.
      interrupt_.erase(i);
    }
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [shared, stop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::size_t end = offset + length;
                               // Offsets and `stop` both count from the start of the file. With 10
                               // bytes and a stop of 4, the first call writes bytes 0 to 3 and
                               // returns false, which makes cpp-httplib give up the response. A
                               // stop beyond the end, say 20, never takes effect.
                               if (stop) end = std::min(end, *stop);
                               if (end > offset) sink.write(shared->data() + offset, end - offset);
                               return !stop || end < *stop;
                             });
  }

  mutable std::mutex mu_;
  std::map<std::string, File> files_;
  std::map<std::string, std::string> branches_;
  // The fault tables, gets_ and ranges_ are keyed by file name alone, so they cover that name in
  // every repository and commit.
  std::map<std::string, std::size_t> interrupt_;
  std::map<std::string, std::uint64_t> size_lie_;
  std::map<std::string, bool> digest_lie_;
  std::map<std::string, bool> corrupt_;
  std::map<std::string, int> gets_;
  std::map<std::string, std::vector<std::string>> ranges_;
  int requests_ = 0;
  int authorized_ = 0;
  // Last, so that it stops serving before the tables above go away.
  velto_base::testing::LoopbackHttpServer server_;
};

FakeHub::FakeHub() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
FakeHub::~FakeHub() = default;

std::string FakeHub::endpoint() const { return state_->server_.base_url(); }

void FakeHub::add_file(const std::string& repo, const std::string& commit, const std::string& name, std::string content,
                       bool lfs) {
  std::lock_guard lock(state_->mu_);
  // Adding the same repository, commit and name again replaces the file.
  state_->files_[State::key(repo, commit, name)] = State::File{std::move(content), lfs};
}

void FakeHub::add_branch(const std::string& repo, const std::string& branch, const std::string& commit) {
  std::lock_guard lock(state_->mu_);
  state_->branches_[repo + "@" + branch] = commit;
}

void FakeHub::interrupt_next(const std::string& name, std::size_t after) {
  std::lock_guard lock(state_->mu_);
  // Holds one pending interruption per name; a second order before the next GET replaces the
  // first.
  state_->interrupt_[name] = after;
}

void FakeHub::lie_size(const std::string& name, std::uint64_t size) {
  std::lock_guard lock(state_->mu_);
  state_->size_lie_[name] = size;
}

void FakeHub::lie_digest(const std::string& name) {
  std::lock_guard lock(state_->mu_);
  state_->digest_lie_[name] = true;
}

void FakeHub::corrupt_body(const std::string& name) {
  std::lock_guard lock(state_->mu_);
  state_->corrupt_[name] = true;
}

int FakeHub::gets(const std::string& name) const {
  std::lock_guard lock(state_->mu_);
  auto it = state_->gets_.find(name);
  return it == state_->gets_.end() ? 0 : it->second;
}

int FakeHub::requests() const {
  std::lock_guard lock(state_->mu_);
  return state_->requests_;
}

int FakeHub::authorized_requests() const {
  std::lock_guard lock(state_->mu_);
  return state_->authorized_;
}

// Returns a copy made under the lock, as later requests may still append to the stored list.
std::vector<std::string> FakeHub::ranges(const std::string& name) const {
  std::lock_guard lock(state_->mu_);
  auto it = state_->ranges_.find(name);
  return it == state_->ranges_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace velto_asr::testing
