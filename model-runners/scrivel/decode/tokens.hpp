#pragma once
// The vocab.txt of a Parakeet export: "<piece> <id>" lines, ids in any order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "scrivel/error.hpp"

namespace scrivel::decode {

struct LoadedVocabulary {
  std::vector<std::string> tokens;  // by id; the word-start mark is a plain space
  bool blank_found = false;
  std::int32_t blank_id = 0;
};

// Ids beyond this are refused: the id-indexed list would otherwise be sized by the file.
inline constexpr std::uint64_t kMaxTokenId = (1u << 20) - 1;

// Malformed lines are skipped; an unreadable file is Io, an absurd id Config.
[[nodiscard]] std::expected<LoadedVocabulary, ScrivelError> load_vocabulary(const std::filesystem::path& path);

}  // namespace scrivel::decode
