#pragma once
// For tests only: a model hub on loopback that serves files by repository and commit the way
// the real hub does (HEAD metadata headers, ranged GETs), with faults to order. Compiled once,
// into the velto_asr_fake_hub library that test programs link: its server's header and
// handlers would cost every includer seconds.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velto_base/digest/sha256.hpp"

namespace velto_asr::testing {

class FakeHub {
 public:
  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string endpoint() const;

  // `lfs` files carry a SHA-256 tag and size in X-Linked-*; others a git blob SHA-1 ETag.
  void add_file(const std::string& repo, const std::string& commit, const std::string& name, std::string content,
                bool lfs = true);
  // A branch name that resolves to a commit.
  void add_branch(const std::string& repo, const std::string& branch, const std::string& commit);

  // The next GET of this file sends only this many body bytes, then drops the connection.
  void interrupt_next(const std::string& name, std::size_t after);
  // Announce a wrong size or a wrong digest for this file.
  void lie_size(const std::string& name, std::uint64_t size);
  void lie_digest(const std::string& name);
  // Serve other bytes than the ones announced.
  void corrupt_body(const std::string& name);
  // A GET of this file starts but sends no body until release(): a download that is under way.
  void hold(const std::string& name);
  void release(const std::string& name);

  int gets(const std::string& name) const;
  int requests() const;
  // Requests that carried an Authorization header.
  int authorized_requests() const;
  std::vector<std::string> ranges(const std::string& name) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velto_asr::testing
