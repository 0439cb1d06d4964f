#pragma once
// A fixed set of lowercase words, hashed once on first use: detection looks words up at
// every token.
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <unordered_set>

namespace velto_core::normalize {

class WordSet {
 public:
  WordSet(std::initializer_list<std::string_view> words) : words_(words) {}
  bool contains(std::string_view w) const { return words_.contains(w); }

 private:
  std::unordered_set<std::string_view> words_;
};

// For lists too short to be worth a WordSet.
inline bool in(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

}  // namespace velto_core::normalize
