#pragma once
// The repair's walk over one settings document, shared by its two files: the members that their
// readers check, and the members it edits by hand.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velto_core::config::migrate {

class Repair {
 public:
  explicit Repair(nlohmann::json& doc) : doc_(doc) {}

  // Replaces the member by its default when present and unreadable as M. Returns whether it did.
  template <class M>
  bool check(const std::string& key, bool null_allowed);
  void report(const std::string& key);

  void own_server();
  void cleanup_mode_against_own_server();
  void context_tokens();
  void cap_muted_series();

  std::vector<std::string> take() { return std::move(replaced_); }

 private:
  void drop_own_server();

  nlohmann::json& doc_;
  std::vector<std::string> replaced_;
};

}  // namespace velto_core::config::migrate
