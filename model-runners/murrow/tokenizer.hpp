#pragma once
// The pieces of a SentencePiece `tokenizer.model`, indexed by token id, and the turning of
// token ids back into text. Only the piece strings are read; text is never encoded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "murrow/error.hpp"

namespace murrow {

using Vocabulary = std::vector<std::string>;

// Reads `tokenizer.model` of the folder whole and parses its pieces.
[[nodiscard]] std::expected<Vocabulary, RunnerError> read_tokenizer_model(const std::filesystem::path& folder);

// The piece records of a SentencePiece model in protocol-buffer form. A piece record that is
// malformed or cut short fails the parse, since dropping it would shift every later id.
[[nodiscard]] std::expected<Vocabulary, RunnerError> parse_sentencepiece_model(std::span<const std::uint8_t> bytes);

// Ascending ids of the language-tag pieces ("<en>", "<en-US>"), which never reach text.
std::vector<std::uint64_t> language_tag_tokens(const Vocabulary& vocabulary);

// The piece with every word-start mark (U+2581) made a space.
std::string decode_piece(std::string_view piece);

// The pieces of the ids in order (ids outside the vocabulary skipped), leading whitespace removed.
std::string decode_token_ids(const Vocabulary& vocabulary, std::span<const std::uint64_t> ids);

}  // namespace murrow
