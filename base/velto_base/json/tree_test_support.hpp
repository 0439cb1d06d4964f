#pragma once
// For tests only: a tree's member as JSON text, compiled once so that a test compares text
// rather than compiling the tree's comparison, lookup and printing.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velto_base::json::test_trees {

// The member `key` of an object tree as compact JSON text, or "<absent>".
std::string member_text(const nlohmann::json& tree, const std::string& key);

}  // namespace velto_base::json::test_trees
