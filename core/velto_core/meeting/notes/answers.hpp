#pragma once
// Reading a language model's notes answers strictly: exactly one JSON value of the record,
// every member present, no other key, no key twice, nothing after it. An answer is text from
// outside: it is capped in size before it is parsed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/meeting/store/action_item.hpp"

namespace velto_core::meeting::notes {

// Far above what any notes schema admits (at most a few thousand tokens).
inline constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

struct ChunkNotes {
  std::vector<std::string> key_points;
  std::vector<std::string> decisions;
  friend bool operator==(const ChunkNotes&, const ChunkNotes&) = default;
};

struct SummaryAnswer {
  std::string title;
  std::string tldr;
  std::string details;
  friend bool operator==(const SummaryAnswer&, const SummaryAnswer&) = default;
};

struct ActionsAnswer {
  std::vector<store::ActionDraft> items;
  friend bool operator==(const ActionsAnswer&, const ActionsAnswer&) = default;
};

// The answer text trimmed of white space, read as one value of the record.
[[nodiscard]] velto_base::json::Result<ChunkNotes> read_chunk_notes(std::string_view answer);
[[nodiscard]] velto_base::json::Result<SummaryAnswer> read_summary(std::string_view answer);
[[nodiscard]] velto_base::json::Result<ActionsAnswer> read_actions(std::string_view answer);

}  // namespace velto_core::meeting::notes

VELTO_JSON_CODEC(velto_core::meeting::notes::ChunkNotes);
VELTO_JSON_CODEC(velto_core::meeting::notes::SummaryAnswer);
VELTO_JSON_CODEC(velto_core::meeting::notes::ActionsAnswer);
